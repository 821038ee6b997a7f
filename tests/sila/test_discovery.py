"""The orchestrator finds the server through DNS-SD (Avahi), takes its certificate from the TXT
records and connects over TLS trusting only that. Needs an Avahi daemon: the fixture starts the
system's D-Bus and Avahi daemons when none runs (as root, as on CI) and stops what it started."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import grpc
import pytest

from conftest import start_server, until

import SiLAFramework_pb2 as fw
import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ssg


def bus_answers(path="/run/dbus/system_bus_socket"):
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def alive(pid_file):
    try:
        os.kill(int(Path(pid_file).read_text().split()[0]), 0)
        return True
    except (OSError, ValueError, IndexError):
        return False


def avahi_runs():
    return subprocess.run(["avahi-daemon", "--check"], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def avahi():
    if not shutil.which("avahi-daemon") or not shutil.which("avahi-browse"):
        pytest.skip("Avahi is not installed")
    started = []
    if not avahi_runs():
        if os.geteuid() != 0:
            pytest.skip("no Avahi daemon runs, and only root may start one")
        if not bus_answers():
            Path("/run/dbus").mkdir(exist_ok=True)
            # What a bus that ended without cleaning up left behind keeps a new one from starting.
            if not alive("/run/dbus/pid"):
                Path("/run/dbus/pid").unlink(missing_ok=True)
                Path("/run/dbus/system_bus_socket").unlink(missing_ok=True)
            pid = subprocess.run(["dbus-daemon", "--system", "--fork", "--print-pid"], capture_output=True, text=True,
                                 check=True).stdout.split()[0]
            started.append(int(pid))
        subprocess.run(["avahi-daemon", "--daemonize", "--no-chroot", "--no-rlimits"], check=True)
        assert until(avahi_runs, 10)
        started.append(int(Path("/run/avahi-daemon/pid").read_text()))
    yield
    for pid in reversed(started):
        os.kill(pid, signal.SIGTERM)
    if started:
        until(lambda: not avahi_runs(), 10)


def browse(port):
    """The resolved _sila._tcp services on this machine's port: (instance, address, TXT records)."""
    found = []
    deadline = time.monotonic() + 20
    while not found and time.monotonic() < deadline:
        out = subprocess.run(["avahi-browse", "--resolve", "--terminate", "--parsable", "--no-db-lookup", "_sila._tcp"],
                             capture_output=True, text=True, timeout=30).stdout
        for line in out.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and fields[2] == "IPv4" and fields[8] == str(port):
                records = dict(r.split("=", 1) for r in re.findall(r'"((?:[^"\\]|\\.)*)"', ";".join(fields[9:])))
                found.append((fields[3], fields[7], records))
    return found


def test_the_server_is_found_and_its_certificate_taken_from_the_txt_records(tmp_path, server_env, avahi):
    s = start_server(tmp_path / "state", env=server_env)
    try:
        found = browse(s.port)
        assert found, "the server was not found"
        instance, address, records = found[0]
        assert records["version"] and records["server_name"] == "Kolvane pumps" and records["description"]
        lines = [records[f"ca{i}"] for i in range(len([k for k in records if re.fullmatch(r"ca\d+", k)]))]
        certificate = ("\n".join(lines) + "\n").encode()
        assert lines[0] == "-----BEGIN CERTIFICATE-----" and certificate == s.certificate
        credentials = grpc.ssl_channel_credentials(root_certificates=certificate)
        with grpc.secure_channel(f"{address}:{s.port}", credentials,
                                 options=[("grpc.ssl_target_name_override", "SiLA2")]) as c:
            service = ssg.SiLAServiceStub(c)
            assert service.Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value == instance
            service.SetServerName(ss.SetServerName_Parameters(ServerName=fw.String(value="Bench 2")))
        assert until(lambda: any(r["server_name"] == "Bench 2" for _, _, r in browse(s.port)), 20)
    finally:
        s.stop()


def test_no_discovery_announces_nothing(tmp_path, server_env, avahi):
    s = start_server(tmp_path / "state", "--no-discovery", env=server_env)
    try:
        time.sleep(1)
        out = subprocess.run(["avahi-browse", "--terminate", "--parsable", "--no-db-lookup", "_sila._tcp"],
                             capture_output=True, text=True, timeout=30).stdout
        uuid = (tmp_path / "state" / "server").read_text().split("uuid=")[1].split()[0]
        assert uuid not in out
    finally:
        s.stop()
