// Reading the library's settings from the environment. Settings are read
// each time they are used, so a host can change them at run time; a bad
// value is reported on stderr once per distinct value and then ignored.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vordaq {

// Prints "vordaq: MESSAGE" on stderr the first time it is given this key.
// Text from outside (a setting's value) goes into MESSAGE through
// board::Printable, so that it shows control bytes escaped and is cut short.
void reportOnce(const std::string& key, const std::string& message);

// Prints "vordaq: VARIABLE="value" is not valid; using FALLBACK" the first
// time this variable holds this value, the value shown by board::Printable.
void warnOnce(const char* variable, std::string_view value, const char* fallback);

// A whole number of milliseconds from minimum to 600000 (ten minutes). Unset
// gives the fallback silently; anything else out of range warns and gives it.
std::chrono::milliseconds millisecondsSetting(const char* variable, long minimum, long fallback);

} // namespace vordaq
