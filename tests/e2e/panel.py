"""The demo panel (tools/demo-panel/serve) as the tests drive it: HTTPS on
127.0.0.1, its request and report logs, and the state files that change its
answers."""

import collections
import json
import os
import re
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.request
from pathlib import Path

from build_info import BUILD_DIR, SERVE, keys_dir, panel_port, tls_context
from waiting import end_process, read_jsonl, read_line, wait_until

Response = collections.namedtuple("Response", "status headers body")


def fetch(url, method="GET", body=None, headers=None, context=None, timeout=10):
    """One HTTPS request; error statuses are answered, not raised."""
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        headers = {"Content-Type": "application/json", **(headers or {})}
    elif isinstance(body, str):
        body = body.encode()
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=context or tls_context(),
                                    timeout=timeout) as answer:
            return Response(answer.status, dict(answer.headers), answer.read())
    except urllib.error.HTTPError as error:
        with error:
            return Response(error.code, dict(error.headers), error.read())


class Panel:
    """The demo panel (tools/demo-panel/serve) over HTTPS on 127.0.0.1.

    `port` defaults to the one compiled into the build; 0 picks a free one,
    which suits a second origin. Without `state_dir` a temporary one is made
    and removed afterwards. `launcher` is a command the server is started
    through, such as `ip netns exec NAME`."""

    def __init__(self, port=None, state_dir=None, build_dir=None, ready_timeout=15.0,
                 launcher=None):
        self.build_dir = Path(build_dir or BUILD_DIR)
        self.requested_port = panel_port(self.build_dir) if port is None else port
        self._own_state = state_dir is None
        self.state_dir = Path(state_dir or tempfile.mkdtemp(prefix="qos-panel-"))
        self.ready_timeout = ready_timeout
        self.process = None
        self.url = None
        self.port = None
        self.context = tls_context(self.build_dir)
        self.launcher = list(launcher or [])

    # ----- lifecycle

    def start(self):
        self.state_dir.mkdir(parents=True, exist_ok=True)
        keys = keys_dir(self.build_dir)
        self._stderr = open(self.state_dir / "serve.log", "ab")
        self.process = subprocess.Popen(
            [*self.launcher, str(SERVE), "--port", str(self.requested_port), "--state", str(self.state_dir),
             "--cert", str(keys / "server.pem"), "--key", str(keys / "server.key")],
            stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL)
        line = read_line(self.process.stdout, self.ready_timeout)
        match = re.fullmatch(r"ready (https://[^/]+:(\d+)/)", line)
        if not match:
            self.stop()
            problem = f"demo panel did not start: {line!r}; log: {self.log()}"
            self.cleanup()
            raise RuntimeError(problem)
        self.url = match.group(1)
        self.port = int(match.group(2))
        return self

    def stop(self, timeout=10.0):
        if self.process is not None:
            end_process(self.process, timeout)
            self.process.stdout.close()
            self._stderr.close()
        return None if self.process is None else self.process.returncode

    def cleanup(self):
        self.stop()
        if self._own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    @property
    def origin(self):
        return self.url.rstrip("/")

    def log(self):
        try:
            return (self.state_dir / "serve.log").read_text(errors="replace")
        except OSError:
            return ""

    # ----- observing

    def fetch(self, path, **kwargs):
        return fetch(self.origin + path, context=self.context, **kwargs)

    def requests(self, path=None):
        """Logged requests, oldest first; only those for `path` when given."""
        lines = read_jsonl(self.state_dir / "requests.jsonl")
        return [r for r in lines if path is None or r["path"] == path]

    def reports(self, pagina=None):
        """Posted reports; only those sent with `?pagina=NAME` when given."""
        lines = read_jsonl(self.state_dir / "reports.jsonl")
        if pagina is None:
            return lines
        wanted = "pagina=" + pagina
        return [r for r in lines if wanted in r["query"].split("&")]

    def wait_for_requests(self, path, count=1, timeout=20.0):
        return wait_until(lambda: len(self.requests(path)) >= count and self.requests(path),
                          timeout, 0.1, f"{count} request(s) for {path} not seen in {timeout} s")

    def wait_for_report(self, pagina=None, predicate=None, timeout=20.0):
        """The first report (of page `pagina`) whose JSON body satisfies
        `predicate`."""
        def found():
            for report in self.reports(pagina):
                if predicate is None or predicate(report["json"]):
                    return report
            return None
        return wait_until(found, timeout, 0.1, f"no matching report from {pagina} in {timeout} s")

    # ----- driving

    def add_aviso(self, aviso, at_head=False):
        """Publishes one notice (or a list of them) while the panel runs."""
        answer = self.fetch("/__demo/avisos" + ("?at=head" if at_head else ""),
                            method="POST", body=aviso)
        if answer.status != 200:
            raise RuntimeError(f"adding an aviso failed: {answer.status} {answer.body!r}")
        return json.loads(answer.body)["count"]

    def set_avisos(self, avisos):
        """Replaces the published notices: a list, or any other JSON value or
        raw text to be answered as written."""
        self._write(self.state_dir / "avisos.json", avisos)

    def set_avisos_status(self, status):
        """Makes the notices endpoint answer with `status`; None restores it."""
        self._write_status(self.state_dir / "avisos.status", status)

    def write_page(self, name, content):
        """Serves `content` at /test/NAME; answers its address."""
        self._write(self.state_dir / "pages" / name, content)
        return f"{self.url}test/{name}"

    def redirect_root(self, target):
        """Makes `/` redirect to `target` (a path); None restores the panel."""
        path = self.state_dir / "root-redirect"
        if target is None:
            path.unlink(missing_ok=True)
        else:
            self._write(path, target)

    def set_latest(self, manifest):
        """The update manifest: a JSON value, raw text, or None for 204."""
        path = self.state_dir / "downloads" / "latest.json"
        if manifest is None:
            path.unlink(missing_ok=True)
        else:
            self._write(path, manifest)

    def set_latest_stall(self, on):
        """While on, the update endpoint sends its headers and then nothing."""
        path = self.state_dir / "downloads" / "stall"
        if on:
            self._write(path, "1")
        else:
            path.unlink(missing_ok=True)

    def stalls(self, event=None, channel=None):
        """Logged starts and ends of stalled answers ({time, event, channel},
        `channel` being the request's X-Channel header); only those of `event`
        and `channel` when given."""
        lines = read_jsonl(self.state_dir / "stalls.jsonl")
        return [s for s in lines if (event is None or s["event"] == event)
                and (channel is None or s["channel"] == channel)]

    def set_downloads_status(self, status):
        self._write_status(self.state_dir / "downloads" / "status", status)

    def put_download(self, name, data):
        """Serves `data` at /downloads/NAME; answers its address."""
        self._write(self.state_dir / "downloads" / name, data)
        return f"{self.url}downloads/{name}"

    @staticmethod
    def _write(path, content):
        if isinstance(content, bytes):
            data = content
        elif isinstance(content, str):
            data = content.encode()
        else:
            data = json.dumps(content, ensure_ascii=False).encode()
        path.parent.mkdir(parents=True, exist_ok=True)
        # The server reads while tests write: replace the file in one step.
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_bytes(data)
        os.replace(tmp, path)

    @staticmethod
    def _write_status(path, status):
        if status is None:
            path.unlink(missing_ok=True)
        else:
            Panel._write(path, f"{status}\n")
