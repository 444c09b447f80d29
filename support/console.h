// Console messages: every text the program shows goes to standard output through these four,
// each composed as one ShortString and pushed out at once. Write errors are ignored.
#pragma once

#include "support/short_string.h"

namespace support {

void Say(const ShortString& Text) noexcept;
// Text and CR LF.
void SayLine(const ShortString& Text) noexcept;
// "Warning: ", Text and CR LF; the run goes on.
void Warn(const ShortString& Text) noexcept;
// "Error: ", Text and CR LF twice; the program ends with exit code 255.
[[noreturn]] void Fatal(const ShortString& Text);

} // namespace support
