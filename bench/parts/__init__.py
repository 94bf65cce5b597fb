"""The parts of the benchmark, one module each, in the order they run and print. Each has
SUMMARY, one line for scripts/bench.sh --help, and run(bench), which times its figures, adds
them to bench.report, and raises common.timing.Failed when a run did not do what the part
claims to time."""
import importlib

PARTS = ("copy", "removal", "pass", "update", "delta", "resume", "progress", "journal",
         "removal400", "putback", "putbackgroup", "rollout", "check", "selfcheck", "keptstart",
         "anybase", "reports", "channels", "cdn", "wait", "size")


def load(name):
    return importlib.import_module("parts." + name)
