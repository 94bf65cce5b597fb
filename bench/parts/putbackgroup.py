"""A release whose game crashes behind a launcher, put back, side by side with the put-back of
`putback` in the same run, turn about. Release 2 is the tree with one file changed, client.ini
with [run] app=Launcher.exe probation=10, Launcher.exe (tests/programs/tallowmere.cpp with
"start Game.exe": it starts the game and exits with 0) and Game.exe (the same program with
"crash": it logs its start and writes through a null pointer); release 1 has the same launcher
and a game that logs its start and ends with 0. Launcher.log and Game.log are watched every 2 ms:
release 2's launcher, its game (the line written just before the crash), release 1's launcher
running again, its game. Checked each run as `putback` is, with the put-back's line naming
Game.exe and the access violation, and Game.behaviour gone."""
from common.probation import PutBackSide, application_files
from common.report import goal_note
from common.timing import turn_about
from parts.putback import plain_side, title

SUMMARY = "a game that crashes behind a launcher, put back, against putback's release"


def run(bench):
    plain = plain_side(bench)
    launcher = {"Launcher.exe": b"start Game.exe"}
    group = PutBackSide(bench, "putbackgroup", "the put-back after the game's crash", "Launcher.exe",
                        files_1=application_files(bench, dict(launcher, **{"Game.exe": None})),
                        files_2=application_files(bench, dict(launcher, **{"Game.exe": b"crash"})),
                        expected=[("Launcher.exe", 2), ("Game.exe", 2), ("Launcher.exe", 1), ("Game.exe", 1)],
                        failed=("Game.exe", 2), previous=("Launcher.exe", 1),
                        failure="Game.exe ended with exit code 0xC0000005")
    turn_about([group, plain], bench.update_rounds, bench.note, "put-back of a game behind a launcher")
    group.passes_over()
    plain.passes_over()

    report = bench.report
    group.report(report, "A release whose game crashes behind a launcher that exits 0 ([run] app=Launcher.exe"
                         " probation=10), put back (package %.1f MB; %d runs, turn about with the next)"
                 % (group.published["bytes"] / 1e6, bench.update_rounds))
    report.figure("  the game's crash to release 1's game running", group.between(("Game.exe", 2), ("Game.exe", 1)))
    report.figure("  release 2's launcher's start to its game's crash",
                  group.between(("Launcher.exe", 2), ("Game.exe", 2)))
    plain.report(report, title(plain, bench) + ", in the same run")
    more = [g["failed_to_previous"] - p["failed_to_previous"] for g, p in zip(group.rounds, plain.rounds)]
    report.figure("  the crash's put-back less the plain put-back (each to the previous application), run by run",
                  more, remark=goal_note(more, 1))
