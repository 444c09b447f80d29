#!/usr/bin/env python3
"""Measures Dorevo against the baseline on one generated library and prints one table row.

Runs the two side by side, alternating which goes first, and reports medians and their ratio;
then one run under GNU time for the peak RSS and one under strace -c -f for the system calls.
The stat budget is one stat per file whose size decides its tag plus two per directory.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_rss_kib(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def syscall_counts(command, cwd):
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        subprocess.run(["strace", "-c", "-f", "-o", report.name] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                       check=True)
        total = 0
        stats = 0
        for line in report.read().splitlines():
            fields = line.split()
            # The summary ends with a "total" row, which is not a call of its own.
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                name = fields[-1]
                calls = int(fields[3])
                total += calls
                if "stat" in name:
                    stats += calls
        return total, stats


def size_deciding_extensions():
    """The text extensions as catalogue_builder/kind_tags.h lists them, and the two tag lists."""
    source = open(os.path.join(HERE, "..", "catalogue_builder", "kind_tags.h"), encoding="latin-1").read()

    def listed(name):
        match = re.search(name + r"\s*=\s*((?:\"[^\"]*\"\s*)+);", source)
        return "".join(re.findall(r'"([^"]*)"', match.group(1)))

    return listed("TextExtensions"), (listed("ImageExtensions"), listed("ArchiveExtensions"))


def count_files(library):
    """Files (description files left out), directories, and files whose size decides the tag."""
    text, tagged = size_deciding_extensions()
    files = 0
    dirs = 0
    sized = 0
    for _, dirnames, filenames in os.walk(library):
        dirs += 1
        for name in filenames:
            if name.lower() in ("descript.ion", "files.bbs"):
                continue
            files += 1
            dot = name.rfind(".")
            token = "," + (name[dot + 1:].lower() if dot >= 0 else "") + ","
            if any(token in tags for tags in tagged):
                continue
            if token in text or token == ",,":
                sized += 1
    return files, dirs, sized


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("dorevo")
    parser.add_argument("tree", help="a folder made by gen_library.py")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--label", default="")
    parser.add_argument("--ratio-file", help="append the ratio to this file")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="dorevo-bench-")
    try:
        dorevo = [os.path.abspath(args.dorevo), "lib", os.path.join(work, "topics.cfg"),
                  os.path.join(work, "files.lst"), "header.txt", "footer.txt"]
        baseline = ["bash", os.path.join(HERE, "baseline.sh"), "lib", os.path.join(work, "baseline")]
        # One run of each first, so both meet a warm cache.
        timed(dorevo, args.tree)
        timed(baseline, args.tree)
        ours, theirs = [], []
        for run in range(args.runs):
            if run % 2 == 0:
                ours.append(timed(dorevo, args.tree))
                theirs.append(timed(baseline, args.tree))
            else:
                theirs.append(timed(baseline, args.tree))
                ours.append(timed(dorevo, args.tree))
        files, dirs, sized = count_files(os.path.join(args.tree, "lib"))
        rss = peak_rss_kib(dorevo, args.tree)
        calls, stats = syscall_counts(dorevo, args.tree)
        ours_median = statistics.median(ours)
        theirs_median = statistics.median(theirs)
        print(f"| {args.label or os.path.basename(args.tree)} | {files:,} | {dirs:,} | {ours_median:.3f} s | "
              f"{theirs_median:.3f} s | {ours_median / theirs_median:.2f}x | {rss / 1024:.1f} MiB | "
              f"{rss * 1024 / max(files, 1):.0f} | {calls / max(files, 1):.2f} | {stats:,} | {sized + 2 * dirs:,} |")
        sys.stdout.flush()
        if args.ratio_file:
            with open(args.ratio_file, "a") as out:
                out.write(f"{args.label}\t{ours_median / theirs_median:.4f}\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
