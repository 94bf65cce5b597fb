"""A release that fails to start, put back. Release 2 is the tree with one file changed,
client.ini with [run] probation=10, and Tallowmere.behaviour, which makes its Tallowmere.exe
end at once with exit code 3 just after it logged its start; the program folder holds release
1, whose Tallowmere.exe logs its start and ends with 0. Tallowmere.log is watched every 2 ms
during the run: its first new line is the failed start (the process ends right after writing
it), the second the previous application running again. Checked each run: the log's put-back
line naming the exit code, its "watched" line, the two starts, version 1 in client.ini, version
2 in updater.failed, release 2's behaviour file gone, release 1's bytes and manifest back,
nothing of the updater's left; the run after the last passes over version 2."""
from common.probation import PutBackSide
from common.timing import turn_about

SUMMARY = "a release whose application exits with 3 under probation=10, put back"


def plain_side(bench):
    """The put-back's release and program folder, made once for every part that times it; its
    figures counted anew for each."""
    if "putback" not in bench.shared:
        bench.shared["putback"] = make_plain_side(bench)
    side = bench.shared["putback"]
    side.rounds = []
    return side


def make_plain_side(bench):
    return PutBackSide(bench, "putback", "the put-back after a failed start", None, {},
                       {"Tallowmere.behaviour": b"exit 3"},
                       expected=[("Tallowmere.exe", 2), ("Tallowmere.exe", 1)],
                       failed=("Tallowmere.exe", 2), previous=("Tallowmere.exe", 1),
                       failure="Tallowmere.exe ended with exit code 0x00000003")


def title(side, bench):
    return ("A release whose application ends at once with exit code 3, [run] probation=10, put back"
            " (package %.1f MB; %d runs)" % (side.published["bytes"] / 1e6, bench.update_rounds))


def run(bench):
    side = plain_side(bench)
    turn_about([side], bench.update_rounds, bench.note, "put-back after a failed start")
    side.passes_over()
    side.report(bench.report, title(side, bench))
