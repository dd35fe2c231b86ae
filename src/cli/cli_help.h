#pragma once
// `ostrivo --help`, `-h` and `--version`: the short usage and the version, for people at a terminal.

#include <optional>
#include <string>

namespace ostrivo {

// For `--help`, `-h` or `--version` as the first argument: prints the usage or "ostrivo <version>"
// on standard output and returns 0. Any other word returns nothing and prints nothing, so the
// application's own option handling (`--help-all`, `--gapplication-service`, ...) stays as it is.
std::optional<int> run_help_or_version(const std::string& word);

} // namespace ostrivo
