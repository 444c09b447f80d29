// Console messages: Say, SayLine, Warn and Fatal, each composed as one ShortString.
#include "support/console.h"

#include "platform/platform.h"

namespace support {

void Say(const ShortString& Text) noexcept
{
    // Written straight to the descriptor, so nothing is held back and no flush is needed.
    platform::ConsoleWrite(Text.View());
}

void SayLine(const ShortString& Text) noexcept
{
    Say(Text + "\r\n");
}

void Warn(const ShortString& Text) noexcept
{
    SayLine("Warning: " + Text);
}

void Fatal(const ShortString& Text)
{
    SayLine("Error: " + Text + "\r\n");
    platform::Exit(255);
}

} // namespace support
