// The console texts of a run, as the program writes them, for end-to-end expectations.
#pragma once

#include "tests/support/child_process.h"

#include <string>

namespace testing_support {

inline const std::string Banner =
    "\r\nList builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]\r\n";
inline const std::string Preparing = " \xFE Preparing\r\n";
inline const std::string ShutdownReport = " \xFE Shutdowning\r\n[memory leak = 0]\r\n";

inline std::string ScanHeading(const std::string& RootDir)
{
    return " \xFE Serching for files in " + RootDir + ":\r\n";
}

// Four blanks and the directory, filled to 79, then a lone CR.
inline std::string Progress(const std::string& Dir)
{
    std::string Line = "    " + Dir;
    if (Line.size() < 79) Line.append(79 - Line.size(), ' ');
    return Line + "\r";
}

inline std::string ScanSummary(const std::string& Files, const std::string& RootDir, const std::string& Dirs)
{
    return "\r\n \xFE\xFE\xFE " + Files + " files were found in " + RootDir + " [" + Dirs + " subdirs]\r\n";
}

inline std::string MakingTopics(const std::string& Path)
{
    return " \xFE Making topics.cfg [" + Path + "]\r\n";
}

inline std::string MakingList(const std::string& Path)
{
    return " \xFE Making list [" + Path + "]\r\n";
}

inline std::string WarningLine(const std::string& Text)
{
    return "Warning: " + Text + "\r\n";
}

inline std::string ErrorLines(const std::string& Text)
{
    return "Error: " + Text + "\r\n\r\n";
}

// A topics line: tag and name filled to 14, the path, and a quoted description at column 54.
inline std::string Topic(const std::string& TagAndName, const std::string& Path, const std::string& Description = "")
{
    std::string Line = TagAndName;
    if (Line.size() < 14) Line.append(14 - Line.size(), ' ');
    Line += " " + Path;
    if (!Description.empty()) {
        if (Line.size() < 53) Line.append(53 - Line.size(), ' ');
        Line += " \"" + Description + "\"";
    }
    return Line.substr(0, 255) + "\r\n";
}

// A list line: the name filled to 14 and the description.
inline std::string Listed(const std::string& Name, const std::string& Description = "")
{
    std::string Line = Name;
    if (Line.size() < 14) Line.append(14 - Line.size(), ' ');
    Line += Description.empty() ? " -= no description =-" : " " + Description;
    return Line.substr(0, 255) + "\r\n";
}

// Runs the built program in WorkingDirectory with the given arguments.
inline ChildResult RunDorevo(const std::string& WorkingDirectory, std::vector<std::string> Args)
{
    ProgramRun Run;
    Run.Args.push_back(DOREVO_BINARY);
    for (std::string& Arg : Args) Run.Args.push_back(std::move(Arg));
    Run.WorkingDirectory = WorkingDirectory;
    return RunProgram(Run);
}

} // namespace testing_support
