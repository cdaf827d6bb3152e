"""VuGlobal: how it is made, what it keeps, how it ends."""

import copy
import gc
import math
import os
import pickle
import select
import subprocess
import sys
import threading
import weakref

import pytest

import vu_global
from vu_global import VuGlobal
from vu_thread import VuThreadMaster


class App:
    """What registers itself, as a VuMom does."""

    def __init__(self, glb):
        glb.regist_app(self)


class NamedGlobal(VuGlobal):
    pass


def run_script(code, *, timeout=60):
    """Runs `code` in a fresh interpreter; returns its output. It has to end well."""
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout
    )
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout


# ---- Making ------------------------------------------------------------------------


def test_defaults():
    with VuGlobal() as glb:
        assert isinstance(glb.thread_master, VuThreadMaster)
        assert glb.store == "embedded:"
        assert glb.apps == ()
        assert glb.closed is False


def test_arguments_by_position_and_by_name():
    master = VuThreadMaster()
    with VuGlobal(master, "embedded:x") as one, VuGlobal(store="embedded:x") as other:
        assert one.thread_master is master
        assert one.store == other.store == "embedded:x"
        assert other.thread_master is not master
    with VuGlobal(None) as third, VuGlobal(thread_master=master) as fourth:
        assert third.thread_master is not None
        assert fourth.thread_master is master


@pytest.mark.parametrize(
    "arguments, error, text",
    [
        ({"thread_master": 3}, TypeError, "thread_master must be a VuThreadMaster or None, not int"),
        ({"store": b"embedded:"}, TypeError, "store must be a str, not bytes"),
        ({"store": None}, TypeError, "store must be a str, not NoneType"),
        ({"store": "nowhere:"}, ValueError, "store 'nowhere:' cannot be opened: .+"),
        ({"store": ""}, ValueError, "store '' cannot be opened: .+"),
        ({"store": "embedded:a\0b"}, ValueError, "store must not contain a null character"),
        ({"store": "embedded:\udc80"}, UnicodeEncodeError, ""),
        ({"stor": "x"}, TypeError, "stor"),
    ],
)
def test_bad_arguments(arguments, error, text):
    with pytest.raises(error, match=text):
        VuGlobal(**arguments)


def test_a_refused_store_leaves_the_master_as_it_was():
    master = VuThreadMaster()
    gone = weakref.ref(master)
    with pytest.raises(ValueError):
        VuGlobal(master, "nowhere:")
    assert master.run_once(0) is False
    del master
    gc.collect()
    assert gone() is None


def test_init_is_called_exactly_once():
    with VuGlobal() as glb:
        with pytest.raises(RuntimeError, match="called already"):
            glb.__init__()  # type: ignore[misc]
        assert not glb.closed
    raw = VuGlobal.__new__(VuGlobal)
    for use in (
        raw.close,
        raw.run,
        lambda: raw.regist_app(1),
        lambda: raw.apps,
        lambda: raw.closed,
        lambda: pickle.dumps(raw),
    ):
        with pytest.raises(RuntimeError, match="was not called"):
            use()
    assert "not initialised" in repr(raw)


def test_a_failed_init_may_be_repeated():
    glb = VuGlobal.__new__(VuGlobal)
    with pytest.raises(ValueError):
        glb.__init__(store="nowhere:")  # type: ignore[misc]
    glb.__init__(store="embedded:")  # type: ignore[misc]
    assert not glb.closed
    glb.close()


def test_password_of_a_store_was_shown():
    secret = "redis://me:secret@localhost:1"
    with VuGlobal(store=secret) as glb:
        assert glb.store == secret
        assert glb.store_text == "redis://me:***@localhost:1"
        assert repr(glb) == "<vu_global.VuGlobal of store 'redis://me:***@localhost:1', open>"
    for wrong in (secret + "/x", "redis://me:sec/ret@host", "redis+tls://me:secret@host"):
        with pytest.raises(ValueError, match="cannot be opened") as caught:
            VuGlobal(store=wrong)
        assert "sec" not in str(caught.value) and "***" in str(caught.value)


def test_password_of_a_store_was_shown_by_debug_show_all():
    printed = run_script(
        """
from vu_global import VuGlobal
from vu_mom import VuMom
with VuGlobal(store="redis://me:secret@localhost:1") as glb:
    VuMom(glb).debug_show_all()
"""
    )
    assert "redis://me:***@localhost:1" in printed and "secret" not in printed


# ---- Applications ---------------------------------------------------------------------


def test_applications_are_kept_in_order_and_once():
    glb = VuGlobal()
    apps = [App(glb) for _ in range(3)]
    glb.regist_app(apps[1])
    assert glb.apps == tuple(apps)
    gone = weakref.ref(apps[0])
    del apps[0]
    gc.collect()
    assert gone() is glb.apps[0]
    glb.close()
    assert glb.apps == ()
    assert gone() is None


def test_equal_applications_are_different_ones():
    with VuGlobal() as glb:
        one, other = [1], [1]
        glb.regist_app(one)
        glb.regist_app(other)
        assert len(glb.apps) == 2


def test_what_cannot_be_registered():
    glb = VuGlobal()
    with pytest.raises(TypeError, match="app must not be None"):
        glb.regist_app(None)
    with pytest.raises(TypeError):
        glb.regist_app()  # type: ignore[call-arg]
    assert glb.apps == ()
    glb.close()
    with pytest.raises(RuntimeError, match="this VuGlobal is closed"):
        glb.regist_app(App)


# ---- Closing -----------------------------------------------------------------------------


def test_closing_twice():
    glb = VuGlobal()
    glb.close()
    assert glb.closed
    glb.close()
    with pytest.raises(RuntimeError, match="this VuGlobal is closed"):
        glb.__enter__()
    with pytest.raises(RuntimeError, match="this VuGlobal is closed"):
        glb._advance_clock(1)
    assert "closed" in repr(glb)


def test_the_context_manager_closes_and_hides_no_exception():
    with pytest.raises(KeyError):
        with VuGlobal() as glb:
            raise KeyError
    assert glb.closed


def test_dropping_without_closing():
    glb = VuGlobal()
    gone = weakref.ref(glb)
    master = glb.thread_master
    del glb
    assert gone() is None
    assert master.run_once(0) is False


def test_a_cycle_through_applications_and_loop_is_collected():
    class Application:
        def __init__(self):
            self.glb = VuGlobal()
            self.glb.regist_app(self)
            self.glb.thread_master.add_timer(60, self.tick)

        def tick(self):
            pass

    gone = weakref.ref(Application())
    gc.collect()
    assert gone() is None


def test_an_application_that_closes_in_its_finaliser():
    class Last:
        def __init__(self, glb):
            self.glb = glb
            glb.regist_app(self)

        def __del__(self):
            self.glb.close()
            seen.append(self.glb.closed)

    seen = []
    glb = VuGlobal()
    Last(glb)
    glb.close()
    assert seen == [True]
    Last(VuGlobal())
    gc.collect()
    assert seen == [True, True]


def test_closing_inside_a_callback_of_the_loop():
    glb = VuGlobal()
    glb.thread_master.call_soon(glb.close)
    glb.thread_master.call_soon(glb.stop)
    glb.run()
    assert glb.closed


def test_closing_while_another_thread_runs_the_loop():
    master = VuThreadMaster()
    globals_ = [VuGlobal(master) for _ in range(20)]
    thread = threading.Thread(target=master.run)
    thread.start()
    for glb in globals_:
        glb.close()
    master.stop()
    thread.join(10)
    assert not thread.is_alive()


# ---- The loop --------------------------------------------------------------------------------


def test_the_loop_through_the_global():
    with VuGlobal() as glb:
        glb.run_once(0)
        assert glb.run_once(0.001) is False
        assert glb.run_once(timeout=0) is False
        with pytest.raises(ValueError, match="timeout"):
            glb.run_once(-1)
        glb.thread_master.add_timer(0.001, glb.stop)
        glb.run()
        assert glb.fileno() == glb.thread_master.fileno()
        glb.thread_master.call_soon(int)
        assert select.select([glb], [], [], 0)[0] == [glb]


def test_the_methods_of_a_subclass_of_the_master_are_used():
    class Master(VuThreadMaster):
        def run(self):
            return "run"

    with VuGlobal(Master()) as glb:
        assert glb.run() == "run"  # type: ignore[func-returns-value]


def test_advance_clock_checks_its_argument():
    with VuGlobal() as glb:
        assert glb._advance_clock(0.5) is None  # type: ignore[func-returns-value]
        for bad in (-1, math.nan, math.inf, 1e12):
            with pytest.raises(ValueError, match="seconds must be from 0 to 1e11"):
                glb._advance_clock(bad)
        with pytest.raises(TypeError):
            glb._advance_clock("1")  # type: ignore[arg-type]


# ---- Pickling ------------------------------------------------------------------------------------


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_pickle_means_the_open_one_of_the_process(protocol):
    with VuGlobal(store="embedded:pickled") as glb:
        with VuGlobal(store="embedded:pickled") as younger:
            assert pickle.loads(pickle.dumps(glb, protocol)) is glb
            assert pickle.loads(pickle.dumps(younger, protocol)) is glb
        assert copy.copy(glb) is glb


def test_a_pickle_opens_the_store_where_it_is_not_open():
    with VuGlobal(store="embedded:pickled") as glb:
        pickled = pickle.dumps(glb)
    with VuGlobal(), pickle.loads(pickled) as other:
        assert other is not glb
        assert (other.store, other.closed) == ("embedded:pickled", False)
        assert pickle.loads(pickled) is other


def test_pickles_of_subclasses():
    with VuGlobal() as plain, NamedGlobal() as named:
        assert pickle.loads(pickle.dumps(named)) is named
        assert pickle.loads(pickle.dumps(plain)) is plain


def test_reopen_checks_its_arguments():
    with pytest.raises(TypeError, match="cls must be VuGlobal or a subclass, not int"):
        vu_global._reopen(int, "embedded:")  # type: ignore[type-var]
    with pytest.raises(TypeError):
        vu_global._reopen(VuGlobal, 1)  # type: ignore[arg-type]
    with pytest.raises(ValueError):
        vu_global._reopen(VuGlobal, "nowhere:")


# ---- Processes ---------------------------------------------------------------------------------------


def test_exit_closes_what_is_open():
    output = run_script(
        "import atexit\n"
        "atexit.register(lambda: print(kept.closed, late.closed))\n"  # runs after the closing
        "from vu_global import VuGlobal\n"
        "late = VuGlobal.__new__(VuGlobal)\n"
        "atexit.register(late.__init__)\n"
        "kept = VuGlobal()\n"
        "dropped = VuGlobal(); dropped.regist_app(dropped); del dropped\n"
    )
    assert output == "True True\n"


def test_making_one_after_the_exit_handlers():
    output = run_script(
        "import atexit\n"
        "def last():\n"
        "    global glb\n"
        "    glb = VuGlobal(); glb.regist_app(glb); print('made')\n"
        "atexit.register(last)\n"
        "from vu_global import VuGlobal\n"
    )
    assert output == "made\n"


def test_a_forked_child_leaves_the_parents_handle_alone():
    glb = VuGlobal()
    glb.regist_app(App)
    child = os.fork()
    if child == 0:
        status = 1
        try:
            glb.close()
            with VuGlobal() as fresh:
                if glb.closed and glb.apps == () and pickle.loads(pickle.dumps(glb)) is fresh:
                    status = 0
            del glb
        finally:
            os._exit(status)
    assert os.waitpid(child, 0)[1] == 0
    assert not glb.closed
    glb.run_once(0)
    glb.close()
