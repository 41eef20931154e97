// The conversion: a request in, an outcome out. The dialog maps its boxes to a request and
// shows what comes back; the command line builds the request from its options. Both run the
// same validation, builders and registrations, with the same messages in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "converter/request.h"

namespace kav {

// Where a conversion shows how far it is: the dialog's progress bar and status line, or the
// terminal's status lines.
class ConversionProgress {
 public:
  virtual ~ConversionProgress() = default;
  // The inputs passed validation and the builders start: the front end stops taking input.
  virtual void Started() {}
  // Sets the bar's range and value, then the status line, then lets waiting events through.
  virtual void Show(int32_t maximum, int32_t minimum, int32_t value, std::string_view text) = 0;
  // Advances the bar by one.
  virtual void Step() = 0;
};

// The directory of the registered single project `name` whose project database exists; nullopt
// after text 526 (or a trapped error titled "IsOK").
std::optional<std::string> FindSingleProject(LoadedConverter& converter, std::string_view name);

// Validates the request (IsOK), builds the client and then the server project (the client hands
// the server the formula project it found), shows the time it took, and saves the account in
// both new project folders. The outcome is decided from what the steps reported into the
// account: a role that was not built fails the conversion; a message shown while a role was
// built, or an account that could not be saved, makes it one with messages. Refused or
// cancelled input gives kNone and, where it names one, the box to correct. The outcome and the
// account are also kept in the loaded converter (LastOutcome, last_account).
ConversionResult Convert(LoadedConverter& converter, const ConversionRequest& request,
                         ConversionProgress& progress);

// The conversion of the registered single project `name` as a front end without a window runs
// it, with the dialog's messages in the dialog's order: the project is looked up
// (FindSingleProject), the texts are started as the dialog starts them, and `request`, its
// single project filled in, is converted. "<client name>:<server name>" when both projects were
// built, else "". Errors are trapped as the component's entry point traps them.
std::string ConvertRegistered(LoadedConverter& converter, std::string_view name,
                              ConversionRequest request, ConversionProgress& progress);

}  // namespace kav
