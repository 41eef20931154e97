// kavconvert's desktop commands: the conversion dialog in a window, the loadable component's
// registration, and a host that loads the component through that registration.
#pragma once

#include <string>

namespace kav {

// `kavconvert NAME`: shows the conversion dialog for the registered single project NAME and
// prints the result ("Client:Server") on stdout. 0 when a conversion ran without a message, 3
// when it ran but showed messages, 1 otherwise (also when there is no display to show the window
// on).
int RunWindowMode(const std::string& prefix, const std::string& name);

// `kavconvert register` / `kavconvert unregister`: loads libKavSingleToClientServer.so (as
// installed beside the executable, or where the build put it) and has it register itself in the
// prefix's registry, or remove its registration. 0 on success, 1 on failure.
int RunRegister(const std::string& prefix, bool unregister);

// `kavconvert host NAME`: finds the component through the prefix's registry, loads it and calls
// ConvertSingleToClientServer as the studio does, printing the result on stdout. 0 when a
// conversion ran, 1 otherwise; without a registration the message names `kavconvert register`.
int RunHost(const std::string& prefix, const std::string& name);

}  // namespace kav
