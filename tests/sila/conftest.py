"""Fixtures of the SiLA server's tests: the server started on a free port with a fresh state folder,
and channels to it over TLS that trust only the certificate the server made. ctest runs them with
the build's files in KOLVANE_SILA_* and KOLVANE_TEST_* variables (tests/sila/CMakeLists.txt)."""

import base64
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import grpc
import pytest


def build_path(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest (tests/sila/CMakeLists.txt)")
    return path


sys.path.insert(0, build_path("KOLVANE_SILA_STUBS"))

import SiLAFramework_pb2 as fw  # noqa: E402

# Settings of the pump libraries that the server must not inherit from the shell that runs the tests.
LIBRARY_VARIABLES = ("KOLVANE_LIBRARY", "KOLVANE_SIM_CONFIG", "KOLVANE_TRACE_TARGET", "KOLVANE_TRACE_FILE",
                     "KOLVANE_TRACE_FORMAT", "KOLVANE_HOST_PROGRAM", "KOLVANE_HOST_TARGET", "KOLVANE_HOST_TIMEOUT_MS")


class Server:
    """A running kolvane-sila and what it printed."""

    def __init__(self, process, port, state):
        self.process = process
        self.port = port
        self.state = state

    @property
    def certificate(self):
        return (self.state / "certificate.pem").read_bytes()

    def channel(self, certificate=None):
        credentials = grpc.ssl_channel_credentials(root_certificates=certificate or self.certificate)
        # The standard's certificates name the server "SiLA2".
        return grpc.secure_channel(f"localhost:{self.port}", credentials,
                                   options=[("grpc.ssl_target_name_override", "SiLA2")])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def start_server(state, *arguments, env=None, library=None):
    """Starts the server with a state folder; returns it once it serves."""
    command = [build_path("KOLVANE_SILA_SERVER"), "--port", "0", "--state-dir", str(state)]
    if library:
        command += ["--library", library]
    process = subprocess.Popen(command + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
    line = process.stdout.readline()
    match = re.search(r"on port (\d+)", line)
    if not match:
        process.kill()
        raise AssertionError(f"the server did not start: {line}{process.stderr.read()}")
    return Server(process, int(match.group(1)), Path(state))


@pytest.fixture
def server_env(tmp_path):
    """The environment of a server on the simulator with every unit ready to move."""
    env = {k: v for k, v in os.environ.items() if k not in LIBRARY_VARIABLES}
    config = tmp_path / "ready.cfg"
    config.write_text("start = ready\n")
    env["KOLVANE_SIM_CONFIG"] = str(config)
    return env


@pytest.fixture
def server(tmp_path, server_env):
    s = start_server(tmp_path / "state", "--no-discovery", env=server_env)
    yield s
    s.stop()


@pytest.fixture
def channel(server):
    with server.channel() as c:
        yield c


def sila_error(rpc_error):
    """The SiLAError that a failed call carries (gRPC status ABORTED, base64 in its details)."""
    assert rpc_error.code() == grpc.StatusCode.ABORTED, rpc_error
    error = fw.SiLAError.FromString(base64.b64decode(rpc_error.details()))
    assert error.WhichOneof("error"), "an empty SiLAError"
    return error


def failing(call, *args, **kwargs):
    """The SiLAError of a call that must fail."""
    with pytest.raises(grpc.RpcError) as info:
        call(*args, **kwargs)
    return sila_error(info.value)


def until(predicate, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return False
