// What a conversion is asked to do and how it ended, as plain values: the dialog maps its boxes
// to a request, the command line its options, and both hand it to the same conversion.
#pragma once

#include <optional>
#include <string>

namespace kav {

// The six inputs of a conversion, as the dialog's boxes show them. Validation names one of them
// when the user must correct it.
enum class Box { kProjectName, kProjectPath, kServerName, kServerPath, kClientName, kClientPath };

// A project's name and its directory (a Windows path, as given).
struct ProjectPlace {
  std::string name;
  std::string directory;
};

struct ConversionRequest {
  ProjectPlace single;
  ProjectPlace server;
  ProjectPlace client;
  // Set when the front end's ports keep every change to themselves: the account is a plan.
  bool dry_run = false;

  // The input a box shows.
  const std::string& Input(Box box) const {
    switch (box) {
      case Box::kProjectName:
        return single.name;
      case Box::kProjectPath:
        return single.directory;
      case Box::kServerName:
        return server.name;
      case Box::kServerPath:
        return server.directory;
      case Box::kClientName:
        return client.name;
      case Box::kClientPath:
        return client.directory;
    }
    return single.name;
  }
};

// How a conversion ended. kNone: none ran (no project, cancelled, refused input); kClean: both
// projects built and nothing was shown; kWithMessages: both built, and a step reported something
// the user must read; kFailed: a project the studio cannot use.
enum class ConversionOutcome { kNone, kClean, kWithMessages, kFailed };

// What the client builder learns for the server builder: the single project's formula project,
// found among the members of its group ("" when it has none).
struct ClientHandOff {
  std::string FormulaProjectFile;
};

struct ConversionResult {
  ConversionOutcome outcome = ConversionOutcome::kNone;
  // The box whose input validation refused, when it names one.
  std::optional<Box> focus;
};

}  // namespace kav
