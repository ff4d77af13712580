#!/usr/bin/env python3
"""The programs are built for the x86-64 baseline and choose their AVX2/FMA loops as they run:
on emulated processors without AVX2 (qemu-user: Nehalem, without AVX; Sandy Bridge, with AVX)
they start, and gwprobe's enhance and decode write the same pixels as on this processor."""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--qemu", required=True)
parser.add_argument("--cpu", action="append", help="an emulated processor (default Nehalem)")
parser.add_argument("--probe", required=True)
parser.add_argument("--worker", required=True)
parser.add_argument("--app")
parser.add_argument("--kernel-tests")
parser.add_argument("--photo", action="append", required=True, help="decoded and enhanced")
parser.add_argument("--raw", action="append", default=[], help="a camera RAW file decoded at half size")
args = parser.parse_args()

cpus = args.cpu or ["Nehalem"]
failures = []


def run(command, env=None, timeout=900):
    return subprocess.run(command, env=env, timeout=timeout, capture_output=True, text=True)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def emulated(cpu):
    return [args.qemu, "-cpu", cpu]


for cpu in cpus:
    # An illegal instruction ends a program with SIGILL before it prints anything.
    worker = run(emulated(cpu) + [args.worker])
    check(worker.returncode == 2,
          f"{cpu}: glintwell-decode starts and refuses to run without its socket (exit {worker.returncode})")
    if args.app:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        version = run(emulated(cpu) + [args.app, "--version"], env=env)
        check(version.returncode == 0 and version.stdout.strip() != "",
              f"{cpu}: glintwell --version prints its version (exit {version.returncode}: {version.stdout.strip()!r})")

if args.kernel_tests:
    # The lane forms of the kernels' vector layer against the scalar functions, in the baseline
    # form (this processor runs the AVX2 form of the same tests in the kernels' own run).
    lanes = run(emulated(cpus[0]) + [args.kernel_tests, "--gtest_filter=Vec8.*:FastPow8*"])
    check(lanes.returncode == 0, f"the vector layer's tests pass in the baseline form ({lanes.stdout.strip()[-300:]})")

with tempfile.TemporaryDirectory() as work:
    work = pathlib.Path(work)
    # The emulated gwprobe decodes in its own process: a worker it started would run on this
    # processor (qemu-user emulates the one program, not the programs it starts), and the
    # worker's sandbox cannot be entered under the emulator, which refuses seccomp filters.
    here = dict(os.environ)
    there = dict(os.environ, GW_DECODE_IN_PROCESS="1")

    def same_pixels(a, b, what):
        # Both forms of every loop round alike: the bound is 0, and the files written (pixels
        # and all around them) are the same bytes; the probe's diff says how far apart they are
        # when not.
        same = a.read_bytes() == b.read_bytes()
        report = "" if same else run([args.probe, "diff", str(a), str(b)], env=here).stdout.strip()
        check(same, f"{what}: the same pixels on both processors {report}")

    jobs = [(photo, ["decode", photo] + (["--half"] if photo in args.raw else [])) for photo in args.photo + args.raw]
    for n, (photo, command) in enumerate(jobs):
        name = pathlib.Path(photo).name
        outputs = {}
        sides = [("native", [], here)] + [(cpu, emulated(cpu), there) for cpu in cpus]
        for side, prefix, env in sides:
            out = work / f"{n}-{side}-decoded.tif"
            decoded = run(prefix + [args.probe] + command + ["--out", str(out)], env=env)
            check(decoded.returncode == 0 and out.exists(),
                  f"{side} decode of {name} (exit {decoded.returncode}: {decoded.stderr.strip()[-300:]})")
            written = []
            if photo in args.photo:
                folder = work / f"{n}-{side}-enhanced"
                enhanced = run(prefix + [args.probe, "enhance", photo, "--out", str(folder), "--type", "tiff",
                                         "--depth", "16"], env=env)
                written = sorted(folder.glob("*.tif*")) if folder.is_dir() else []
                check(enhanced.returncode == 0 and len(written) == 1,
                      f"{side} enhance of {name} (exit {enhanced.returncode}: {enhanced.stderr.strip()[-300:]})")
            outputs[side] = (out, written[0] if len(written) == 1 else None)
        native = outputs["native"]
        for cpu in cpus:
            if native[0].exists() and outputs[cpu][0].exists():
                same_pixels(native[0], outputs[cpu][0], f"{cpu}: decode of {name}")
            if native[1] and outputs[cpu][1]:
                same_pixels(native[1], outputs[cpu][1], f"{cpu}: enhance of {name}")

sys.exit(1 if failures else 0)
