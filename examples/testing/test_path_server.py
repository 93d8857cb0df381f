"""A path server's pytest suite over the controller's side of the link (the vekpslink
package): the example path server, whose command codes and rule are in examples/README.md.
The path_server fixture is the package's pytest plugin, which pytest loads once the package
is installed (from a source tree that is not, add -p vekpslink.pytest_plugin):

    pytest --path-server=build/default/examples/path_server examples/testing
"""

import pytest

import vekpslink

HELLO, CYCLE, STOP = 100, 101, 199


@pytest.fixture
def link(path_server):
    assert path_server.greet(HELLO) == HELLO
    yield path_server.controller


def test_echoes_any_code(link):
    assert link.post_until_answered(4711) == 4711


def test_publishes_the_next_die_and_bin(link):
    link.write("VisionAddressInfo", [10, 20, 30, 40])
    link.write_table("VisionAddressTable", [[1000, 1001, 1002, 1003], [1004, 1005, 1006, 1007]])
    link.write("SortStatus", [7, 0, 0, 0, 4, 5, 6, 7, 0, 0, 0, 0, 12, 0])
    link.write_table("BTAlignResultTable", [[-1, -2, -3]])
    link.post(CYCLE)
    assert link.wait_echo(5000) == CYCLE
    link.wait_ready("NextDieReady")

    assert link.read("NextDie") == [17, 27, 37, 47]
    assert link.read("NextDieTableA") == [[1001, 1002, 1003, 1004], [1005, 1006, 1007, 1008]]
    assert link.read("NextDieTableB[0]") == [-1, -2, -3, -6]
    assert link.read("NextBin") == [4, 5, 6, 7, 12, 3, 0, 0]


def test_stops_on_its_stop_code(path_server):
    path_server.greet(HELLO)
    assert path_server.controller.post_until_answered(STOP) == STOP
    assert path_server.wait() == 0


def test_a_wrong_name_is_refused_with_the_tools_words(link):
    with pytest.raises(vekpslink.UsageError, match=r"^unknown field 'NextDice'"):
        link.read("NextDice")


def _command(link, code):
    # Posted at once and the echo taken as soon as it comes: the journal that the path
    # server's library writes has every cycle whole at any speed.
    link.post(code)
    assert link.wait_echo(5000) == code


def test_a_recorded_run_replays_as_it_was(path_server, tmp_path):
    # The recording begins before the path server (record() starts it afresh), so that its
    # Init attaches to the recording's journal and the trace knows its state from its Init on.
    trace = tmp_path / "run.jsonl"
    with path_server.record(trace) as recording:
        link = path_server.controller
        _command(link, HELLO)
        for status in (7, 8):
            link.write("VisionAddressInfo", [10, 20, 30, 40])
            link.write("SortStatus[0]", status)
            _command(link, CYCLE)
        _command(link, STOP)
        assert path_server.wait() == 0
    assert (recording.summary.cycles, recording.summary.not_whole) == (4, 0)

    # Against a fresh path server, judged word by word from its Init on: every cycle, or
    # assert_replays fails.
    path_server.restart()
    result = vekpslink.assert_replays(trace, path_server.namespace)
    assert result.judged_words == 4
