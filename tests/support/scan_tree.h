// A temp tree for end-to-end tests of the scan: a run over its lib folder and the console of a
// complete one.
#pragma once

#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <string>

namespace testing_support {

class ScanTest : public TempTree {
protected:
    ChildResult RunOnLib() { return RunDorevo(Root, {"lib", "t.cfg", "l.lst"}); }

    // The whole console of a complete run over lib with the given scan part.
    static std::string Console(const std::string& ScanPart)
    {
        return Banner + Preparing + ScanHeading("LIB\\") + ScanPart + MakingTopics("T.CFG") + MakingList("L.LST") +
               ShutdownReport;
    }

    std::string Topics() const { return ReadBytes("t.cfg"); }
};

} // namespace testing_support
