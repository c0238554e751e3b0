#!/usr/bin/env python3
"""Runs the whole-program tests (tests/e2e/test_*.py) against a build, under the environment that
tests/env.sh brought up. Prints one line per test and ends with "N passed, N failed".

    python3 tests/e2e/run.py --build BUILD/x86_64 [--lang zh_CN.UTF-8] [-k PATTERN]... [-v]

-k keeps the tests whose id (module.Class.test_name) contains PATTERN (several -k: any of them).
A skipped test counts as failed: a test that cannot run here must not pass in silence.
"""
import argparse
import os
import signal
import sys
import time
import traceback
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# No test takes a minute when all is well; one that is stuck fails after this and the run goes on.
TEST_LIMIT_S = int(os.environ.get("MARABEL_E2E_TEST_LIMIT", "300"))


class TestTimeLimit(Exception):
    pass


def _out_of_time(signum, frame):
    signal.alarm(30)  # again, until the test has ended: a subtest catches what it raises
    raise TestTimeLimit("the test ran for more than %d s and was stopped" % TEST_LIMIT_S)


def iter_tests(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from iter_tests(t)
        else:
            yield t


class Result(unittest.TestResult):
    def __init__(self, verbose):
        super().__init__()
        self.verbose = verbose
        self.passed = 0
        self.failed_ids = []
        self._start = 0.0

    def startTest(self, test):
        super().startTest(test)
        self._start = time.monotonic()
        self._subtest_failed = False
        print("RUN  %s" % test.id(), flush=True)

    def _report(self, test, status, detail=None):
        took = time.monotonic() - self._start
        print("%s %s (%.1f s)" % (status, test.id(), took), flush=True)
        if detail:
            print("    " + detail.rstrip().replace("\n", "\n    "), flush=True)

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1
        self._report(test, "PASS")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed_ids.append(test.id())
        self._report(test, "FAIL", self._exc_info_to_string(err, test))

    def addError(self, test, err):
        super().addError(test, err)
        self.failed_ids.append(test.id())
        self._report(test, "FAIL", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.failed_ids.append(test.id())
        self._report(test, "FAIL", "skipped, which counts as a failure: %s" % reason)

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.passed += 1
        self._report(test, "PASS")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self.failed_ids.append(test.id())
        self._report(test, "FAIL", "unexpected success")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._subtest_failed = True
            print("     subtest failed: %s" % subtest.id(), flush=True)
            print("    " + self._exc_info_to_string(err, test).rstrip().splitlines()[-1], flush=True)

    def stopTest(self, test):
        # A test whose subtests failed gets neither addSuccess nor addFailure.
        if self._subtest_failed and test.id() not in self.failed_ids:
            self.failed_ids.append(test.id())
            self._report(test, "FAIL", "subtests failed (listed above)")
        super().stopTest(test)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder (holds app/Marabel.exe and tests/driver/)")
    ap.add_argument("--lang", default=None, help="locale for the program, e.g. zh_CN.UTF-8 or en_US.UTF-8")
    ap.add_argument("-k", dest="patterns", action="append", default=[], help="run tests whose id contains this")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()

    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    if args.lang:
        os.environ["LANG"] = os.environ["LC_ALL"] = args.lang
        os.environ["MARABEL_E2E_LANG"] = args.lang
    from support import marabel

    started = time.monotonic()
    loader = unittest.TestLoader()
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    tests = list(iter_tests(suite))
    if args.patterns:
        tests = [t for t in tests if any(p in t.id() for p in args.patterns)]
    print("whole-program tests: %d selected, build %s, locale %s" %
          (len(tests), args.build, os.environ.get("LANG", "?")), flush=True)

    result = Result(args.verbose)
    try:
        try:
            marabel.require_environment()
        except AssertionError as e:
            print("FAIL environment: %s" % e, flush=True)
            print("0 passed, %d failed" % max(1, len(tests)))
            return 1
        signal.signal(signal.SIGALRM, _out_of_time)
        for t in tests:
            if result.shouldStop:
                break
            signal.alarm(TEST_LIMIT_S)
            try:
                t(result)
            except TestTimeLimit as e:  # raised outside the test body, e.g. in a class fixture
                result.failed_ids.append(t.id())
                print("FAIL %s\n    %s" % (t.id(), e), flush=True)
            finally:
                signal.alarm(0)
    finally:
        try:
            marabel.close_driver()
        except Exception:
            traceback.print_exc()

    failed = len(result.failed_ids)
    if not tests:
        print("FAIL no test selected")
        failed = 1
    print("total time %.0f s" % (time.monotonic() - started))
    for tid in result.failed_ids:
        print("FAILED: %s" % tid)
    print("%d passed, %d failed" % (result.passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
