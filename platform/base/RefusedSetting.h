#pragma once

namespace Base {
namespace details {

// A setting of the environment that is not used as it stands: logs one Warn line
// `NAME="VALUE" is not used: WHY; INSTEAD` (the value as every logged text is escaped, at most
// 4 KiB of it), where INSTEAD says what is used in its place. A setting refused again with the
// same value logs nothing more, until it is accepted (settingAccepted) or refused with another
// value: a host logging at WARN learns of every value ignored, once. Thread-safe; never throws
// (a line that cannot be made is dropped).
void settingRefused(const char* name, const char* value, const char* why,
                    const char* instead) noexcept;

// The setting `name` is used as it stands now: a later refusal is logged again.
void settingAccepted(const char* name) noexcept;

}  // namespace details
}  // namespace Base
