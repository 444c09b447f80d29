#!/usr/bin/env python3
"""Measures Dorevo against the baseline on a slow share: a generated library passed through the
slow FUSE file system (bench/slow_fs.cpp), which waits a fixed delay in every lookup, listing, open
and first read, in each of its two modes:

  attributes   listings carry each entry's attributes (as SMB and NFS READDIRPLUS do)
  round trips  every look at an entry is a round trip (nothing comes with listings, nothing kept)

Every run gets a mount of its own, made just before it and taken away right after it, so that no
cache carries over from one run to the next; only the run itself is timed. The programs take turns
at going first. Prints one table row per mode and program: the median, its ratio to the baseline's,
the processor time of the program and of the file system (which share the processors here, where
a real file server's work is done on its own), and the requests that waited in the last run. With
--wine, dorevo.exe runs under Wine as well, given the library as a UNC root
(\\\\bench\\share\\lib) through a link in the Wine prefix's dosdevices/unc. Dorevo's outputs
from the share are first compared with those from the library itself, once per mode.
"""
import argparse
import filecmp
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from measure import timed  # noqa: E402

MODES = [("attributes", ["--with-attributes"]), ("round trips", [])]


class Share:
    """A fresh mount of the slow file system showing tree at mount_point, for one run."""

    def __init__(self, slow_fs, tree, mount_point, delay_us, mode_options):
        self.mount_point = mount_point
        self.counts = tempfile.TemporaryFile("w+")
        before = os.stat(mount_point).st_dev
        self.daemon = subprocess.Popen([slow_fs, "--delay", str(delay_us), "--counts"] + mode_options +
                                       [tree, "--", mount_point], stdout=subprocess.DEVNULL, stderr=self.counts)
        for _ in range(1000):
            if os.stat(mount_point).st_dev != before:
                return
            if self.daemon.poll() is not None:
                raise RuntimeError("slow_fs could not mount " + mount_point)
            time.sleep(0.01)
        self.close()
        raise RuntimeError("slow_fs did not mount " + mount_point)

    def close(self):
        """Takes the mount away and returns the file system's count of requests."""
        subprocess.run(["fusermount3", "-u", self.mount_point], stderr=subprocess.DEVNULL)
        try:
            self.daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            subprocess.run(["fusermount3", "-u", "-z", self.mount_point], stderr=subprocess.DEVNULL)
            self.daemon.kill()
            self.daemon.wait()
        self.counts.seek(0)
        lines = [line.strip() for line in self.counts if line[:1].isdigit()]
        self.counts.close()
        return lines[-1] if lines else ""


def children_cpu():
    """User and system seconds of every child process reaped so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def on_share(args, mode_options, command, cwd):
    """Runs command in cwd (the share when None) once on a fresh mount; returns its time, the
    requests it made, and the processor time the program and the file system took meanwhile."""
    share = Share(args.slow_fs, args.tree, args.mount_point, args.delay_us, mode_options)
    start = children_cpu()
    try:
        seconds = timed(command, cwd or args.mount_point)
        program_cpu = children_cpu() - start
    finally:
        # The file system's own time is counted once its process has ended.
        before = children_cpu()
        counts = share.close()
        share_cpu = children_cpu() - before
    return seconds, counts, program_cpu, share_cpu


def wine_setup(args, work):
    """Links \\\\bench\\share to the mount point in the Wine prefix; returns the command to time."""
    run = [os.path.join(HERE, "..", "cmake", "wine_run.sh"), args.wine_prefix, os.path.abspath(args.wine)]
    # The prefix is made first (a prefix whose dosdevices folder is already there gets no drives).
    subprocess.run(run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    unc = os.path.join(args.wine_prefix, "dosdevices", "unc", "bench")
    os.makedirs(unc, exist_ok=True)
    link = os.path.join(unc, "share")
    if os.path.islink(link) or os.path.exists(link):
        os.remove(link)
    os.symlink(os.path.abspath(args.mount_point), link)
    return run + [r"\\bench\share\lib", "Z:" + os.path.join(work, "wine-topics.cfg").replace("/", "\\"),
                  "Z:" + os.path.join(work, "wine-files.lst").replace("/", "\\"), r"\\bench\share\header.txt",
                  r"\\bench\share\footer.txt"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dorevo")
    parser.add_argument("slow_fs")
    parser.add_argument("tree", help="a folder made by gen_library.py")
    parser.add_argument("mount_point", help="an empty folder to mount on")
    parser.add_argument("--delay-us", type=int, default=500)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--label", default="")
    parser.add_argument("--wine", help="dorevo.exe, to run under Wine on a UNC root as well")
    parser.add_argument("--wine-prefix", help="the Wine prefix to run it in")
    args = parser.parse_args()
    args.tree = os.path.abspath(args.tree)

    work = tempfile.mkdtemp(prefix="dorevo-share-")
    try:
        topics, files = os.path.join(work, "topics.cfg"), os.path.join(work, "files.lst")
        dorevo = [os.path.abspath(args.dorevo), "lib", topics, files, "header.txt", "footer.txt"]
        baseline = ["bash", os.path.join(HERE, "baseline.sh"), "lib", os.path.join(work, "baseline")]
        # Each program with the folder it runs in: the share's top, or (Wine, which would look at its
        # working folder on every start) a local one.
        programs = [("Dorevo", dorevo, None), ("baseline", baseline, None)]
        if args.wine:
            programs.append(("Dorevo under Wine, UNC root", wine_setup(args, work), work))
        # The outputs of the library itself, to compare those from the share with.
        subprocess.run(dorevo, cwd=args.tree, stdout=subprocess.DEVNULL, check=True)
        expected = os.path.join(work, "expected")
        os.mkdir(expected)
        for name in (topics, files):
            shutil.move(name, expected)
        print(f"| {args.label} at {args.delay_us / 1000:g} ms | program | median | ratio | CPU: program + file system "
              "(medians) | requests that waited (last run) |")
        print("|---|---|---|---|---|---|")
        for mode, options in MODES:
            on_share(args, options, dorevo, None)
            for name in (topics, files):
                if not filecmp.cmp(name, os.path.join(expected, os.path.basename(name)), shallow=False):
                    raise RuntimeError(f"{os.path.basename(name)} from the share ({mode}) differs from the library's")
            if args.wine:
                # Untimed: makes the prefix on first use and meets Wine's own files warm.
                on_share(args, options, programs[-1][1], work)
            times = {label: [] for label, _, _ in programs}
            program_cpu = {label: [] for label, _, _ in programs}
            share_cpu = {label: [] for label, _, _ in programs}
            counts = {}
            for run in range(args.runs):
                for turn in range(len(programs)):
                    label, command, cwd = programs[(run + turn) % len(programs)]
                    seconds, counts[label], program, share = on_share(args, options, command, cwd)
                    times[label].append(seconds)
                    program_cpu[label].append(program)
                    share_cpu[label].append(share)
            theirs = statistics.median(times["baseline"])
            for label, _, _ in programs:
                ours = statistics.median(times[label])
                cpu = f"{statistics.median(program_cpu[label]):.3f} s + {statistics.median(share_cpu[label]):.3f} s"
                print(f"| {mode} | {label} | {ours:.3f} s | {ours / theirs:.2f}x | {cpu} | {counts[label]} |")
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
