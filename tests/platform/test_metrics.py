"""vu_metrics: the counters as Prometheus reads them."""

import os
import re
import stat

import pytest

import vu_metrics
from vu_global import VuGlobal

SAMPLE = re.compile(r'(\w+)\{((?:\w+="(?:[^"\\\n]|\\.)*",?)*)\} (\d+)')


def samples(text):
    """{(metric, labels): value} of an exposition, whose lines are all looked at."""
    found, types = {}, {}
    assert text.endswith("\n")
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            name, kind = line.split(" ")[2:]
            types[name] = kind
        elif not re.match(r"# HELP \w+ .+\.$", line):
            name, labels, value = SAMPLE.fullmatch(line).groups()
            assert types[name] == ("counter" if name.endswith("_total") else "gauge")
            assert (name, labels) not in found
            found[name, labels] = int(value)
    return found


def test_every_number_has_a_metric():
    with VuGlobal() as glb:
        assert set(vu_metrics._METRICS) == set(glb.stats())
        assert len(samples(vu_metrics.prometheus(glb))) == len(glb.stats())


def test_each_global_has_its_samples():
    with VuGlobal() as one, VuGlobal(store="embedded:two") as two:
        found = samples(vu_metrics.prometheus(one, two, labels={"job": "x"}))
    labels = {label for _, label in found}
    assert labels == {
        'handle="0",job="x",store="embedded:"',
        'handle="1",job="x",store="embedded:two"',
    }
    assert found["vu_mom_commands_total", 'handle="0",job="x",store="embedded:"'] == 0


def test_nothing_is_a_text_too():
    assert samples(vu_metrics.prometheus()) == {}


def test_label_values_are_escaped():
    with VuGlobal(store='embedded:a"b\\c\nd') as glb:
        found = samples(vu_metrics.prometheus(glb))
    assert {label for _, label in found} == {r'handle="0",store="embedded:a\"b\\c\nd"'}


def test_password_is_not_shown():
    with VuGlobal(store="redis://me:secret@localhost:1") as glb:
        text = vu_metrics.prometheus(glb)
    assert "secret" not in text and 'store="redis://me:***@localhost:1"' in text


def test_file_is_replaced_as_a_whole(tmp_path):
    path = tmp_path / "app.prom"
    with VuGlobal() as glb:
        vu_metrics.write(str(path), glb)
        first = path.open()  # a reader that has opened it goes on reading what it was
        vu_metrics.write(str(path), glb, labels={"job": "x"})
        with first:
            assert "job" not in first.read()
        assert path.read_text() == vu_metrics.prometheus(glb, labels={"job": "x"})
    assert os.listdir(str(tmp_path)) == ["app.prom"]
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(path.stat().st_mode) == 0o666 & ~umask


def test_failed_write_leaves_what_was_there(tmp_path):
    path = tmp_path / "app.prom"
    path.write_text("before")

    class Broken(VuGlobal):
        def stats(self):
            raise ValueError("no numbers")

    with Broken() as broken, pytest.raises(ValueError, match="no numbers"):
        vu_metrics.write(str(path), broken)
    assert path.read_text() == "before" and os.listdir(str(tmp_path)) == ["app.prom"]
    with VuGlobal() as glb, pytest.raises(OSError):
        vu_metrics.write(str(tmp_path / "none" / "app.prom"), glb)
