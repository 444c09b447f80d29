// Sizes of listed files read by a helper thread while the scan goes on. Never included outside
// platform/linux and the tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::linux_host {

// Sizes the file HostName of the directory open at Descriptor into *Size, at once or through the
// helper; Queued tells whether the helper now needs Descriptor.
void SurveySize(int Descriptor, std::string_view HostName, std::int32_t* Size, bool& Queued) noexcept;
// Hands a listing's descriptor that SurveySize queued look-ups for to the helper, which closes it
// once they are done; false when there is no helper to take it (the caller closes it).
bool SurveyTakesDescriptor(int Descriptor) noexcept;
// Stops the helper before the process ends part way through a survey, so that nothing it would
// still read or write is released under it: the sizes not yet read stay unread.
void AbandonSizeSurvey() noexcept;

} // namespace platform::linux_host
