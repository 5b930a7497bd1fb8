"""The demo panel server itself: what the other end-to-end tests rely on."""

import json
import re
import unittest

from harness import Panel, read_jsonl


class DemoPanelTest(unittest.TestCase):
    def setUp(self):
        # A free port: this test needs no shell, so it need not take the
        # panel's fixed one.
        self.panel = Panel(port=0).start()
        self.addCleanup(self.panel.cleanup)

    def get_json(self, path):
        answer = self.panel.fetch(path)
        self.assertEqual(answer.status, 200, answer.body)
        return json.loads(answer.body)

    def test_panel_page_has_every_kind_of_link(self):
        answer = self.panel.fetch("/")
        self.assertEqual(answer.status, 200)
        self.assertTrue(answer.headers["Content-Type"].startswith("text/html"))
        page = answer.body.decode()
        expected = [
            r'href="/clientes"',
            r'href="https://example\.org/"',
            r'href="/pedidos" target="_blank"',
            r'href="/files/inventario\.txt" download',
            r'href="/files/reporte\.PDF\?mes=3"',
            r'href="/files/clientes\.csv"',
            r'href="/files/respaldo\.tar\.gz"',
            r'href="mailto:[^"]+"',
            r'href="tel:[^"]+"',
            r'<script src="/static/panel\.js"',
        ]
        for pattern in expected:
            with self.subTest(pattern=pattern):
                self.assertRegex(page, pattern)
        script = self.panel.fetch("/static/panel.js")
        self.assertEqual(script.status, 200)
        for needle in (b"__QUINTARA_APP__", b"window.open(", b"localStorage", b"/__report"):
            self.assertIn(needle, script.body)

    def test_panel_sets_a_lasting_cookie_once(self):
        first = self.panel.fetch("/")
        cookie = first.headers.get("Set-Cookie", "")
        self.assertRegex(cookie, r"^quintara_sesion=[0-9a-f]+;")
        self.assertRegex(cookie, r"Max-Age=\d{6,}")
        value = cookie.split(";")[0]
        again = self.panel.fetch("/pedidos", headers={"Cookie": value})
        self.assertEqual(again.status, 200)
        self.assertNotIn("Set-Cookie", again.headers)

    def test_unknown_paths_are_not_found(self):
        for path in ("/nada", "/test/missing.html", "/test/..hidden", "/static/../serve",
                     "/downloads/status", "/downloads/../avisos.json", "/api/app/otra"):
            with self.subTest(path=path):
                self.assertEqual(self.panel.fetch(path).status, 404)

    def test_avisos_start_empty_and_grow_while_serving(self):
        self.assertEqual(self.get_json("/api/app/avisos"), {"ok": True, "avisos": []})
        self.panel.add_aviso({"id": 1, "de": "Ana", "titulo": "Pedido listo"})
        self.panel.add_aviso({"id": "2", "de": "Luis", "titulo": "Pago", "detalle": "recibido"},
                             at_head=True)
        count = self.panel.add_aviso([{"id": 3, "de": "X", "titulo": "a"},
                                      {"id": 4, "de": "Y", "titulo": "b"}])
        self.assertEqual(count, 4)
        body = self.get_json("/api/app/avisos")
        self.assertIs(body["ok"], True)
        # Ids keep their JSON type: 7 and "7" are different notices.
        self.assertEqual([a["id"] for a in body["avisos"]], ["2", 1, 3, 4])
        self.assertEqual(body["avisos"][0]["detalle"], "recibido")
        # The panel page lists them too, escaped.
        self.panel.add_aviso({"id": 5, "de": "<b>Eva</b>", "titulo": "x"})
        page = self.panel.fetch("/avisos").body.decode()
        self.assertIn("&lt;b&gt;Eva&lt;/b&gt;", page)

    def test_adding_a_malformed_aviso_is_refused(self):
        cases = [
            ("not JSON", b"{", 400),
            ("no id", {"de": "Ana", "titulo": "t"}, 400),
            ("list with a non-object", [{"id": 1}, 2], 400),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                answer = self.panel.fetch("/__demo/avisos", method="POST", body=body)
                self.assertEqual(answer.status, status)
        self.assertEqual(self.get_json("/api/app/avisos")["avisos"], [])

    def test_avisos_status_file_simulates_errors(self):
        self.panel.set_avisos([{"id": 1, "de": "Ana", "titulo": "t"}])
        for status in (401, 500):
            with self.subTest(status=status):
                self.panel.set_avisos_status(status)
                answer = self.panel.fetch("/api/app/avisos")
                self.assertEqual(answer.status, status)
                self.assertIs(json.loads(answer.body)["ok"], False)
        self.panel.set_avisos_status(None)
        self.assertEqual(len(self.get_json("/api/app/avisos")["avisos"]), 1)

    def test_avisos_file_other_than_a_list_is_sent_as_written(self):
        cases = [
            ("ok false", {"ok": False, "avisos": []}, b'{"ok": false, "avisos": []}'),
            ("no avisos", {"ok": True}, b'{"ok": true}'),
            ("not JSON", "<html>login</html>", b"<html>login</html>"),
        ]
        for name, content, body in cases:
            with self.subTest(name):
                self.panel.set_avisos(content)
                answer = self.panel.fetch("/api/app/avisos")
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.body, body)
        # Adding to something that is not a list is refused, not overwritten.
        answer = self.panel.fetch("/__demo/avisos", method="POST", body={"id": 1})
        self.assertEqual(answer.status, 409)

    def test_latest_json_is_204_until_published(self):
        self.assertEqual(self.panel.fetch("/downloads/latest.json").status, 204)
        manifest = {"version": "0.6.0", "url": self.panel.url + "downloads/pkg.tar.gz",
                    "signature": "c2ln"}
        self.panel.set_latest(manifest)
        answer = self.panel.fetch("/downloads/latest.json")
        self.assertEqual(answer.status, 200)
        self.assertEqual(json.loads(answer.body), manifest)
        self.assertEqual(int(answer.headers["Content-Length"]), len(answer.body))
        for status, expected in ((204, 204), (500, 500), (None, 200)):
            with self.subTest(status=status):
                self.panel.set_downloads_status(status)
                self.assertEqual(self.panel.fetch("/downloads/latest.json").status, expected)
        self.panel.set_latest(None)
        self.assertEqual(self.panel.fetch("/downloads/latest.json").status, 204)

    def test_release_files_are_served_whole(self):
        data = bytes(range(256)) * 4096
        self.panel.put_download("quintara-os-0.6.0.tar.gz", data)
        self.panel.put_download("sub/quintara-os-0.6.0.tar.gz.sig", "untrusted comment: x\n")
        answer = self.panel.fetch("/downloads/quintara-os-0.6.0.tar.gz")
        self.assertEqual(answer.status, 200)
        self.assertEqual(int(answer.headers["Content-Length"]), len(data))
        self.assertEqual(answer.body, data)
        signature = self.panel.fetch("/downloads/sub/quintara-os-0.6.0.tar.gz.sig")
        self.assertEqual(signature.body, b"untrusted comment: x\n")
        head = self.panel.fetch("/downloads/quintara-os-0.6.0.tar.gz", method="HEAD")
        self.assertEqual((head.status, head.body), (200, b""))
        self.assertEqual(int(head.headers["Content-Length"]), len(data))

    def test_request_log_records_each_request_at_once(self):
        self.panel.fetch("/api/app/avisos?x=1", headers={"Cookie": "a=b", "User-Agent": "probe/1",
                                                         "Accept": "application/json"})
        # Read while the server keeps running: the line is already there.
        lines = self.panel.requests("/api/app/avisos")
        self.assertEqual(len(lines), 1)
        line = lines[0]
        self.assertEqual((line["method"], line["query"]), ("GET", "x=1"))
        self.assertEqual(line["headers"]["Cookie"], "a=b")
        self.assertEqual(line["headers"]["User-Agent"], "probe/1")
        self.assertEqual(line["headers"]["Accept"], "application/json")
        self.assertRegex(line["time"], r"^\d{4}-\d\d-\d\dT")
        self.panel.fetch("/nada")
        self.assertEqual([r["path"] for r in self.panel.requests()],
                         ["/api/app/avisos", "/nada"])

    def test_reports_are_appended_with_their_query(self):
        cases = [
            ("json body", {"visto": True}, "pagina=prueba", {"visto": True}),
            ("text body", "hola", "pagina=otra&n=2", None),
            ("empty body", b"", "", None),
        ]
        for name, body, query, parsed in cases:
            with self.subTest(name):
                answer = self.panel.fetch("/__report" + ("?" + query if query else ""),
                                          method="POST", body=body)
                self.assertEqual(answer.status, 204)
                self.assertEqual(answer.headers.get("Access-Control-Allow-Origin"), "*")
                report = self.panel.reports()[-1]
                self.assertEqual((report["path"], report["query"]), ("/__report", query))
                self.assertEqual(report["json"], parsed)
        self.assertEqual(self.panel.reports("prueba")[0]["body"], '{"visto": true}')
        self.assertEqual(len(self.panel.reports("otra")), 1)
        self.assertEqual(self.panel.reports("nadie"), [])

    def test_test_pages_and_frame(self):
        url = self.panel.write_page("uno.html", "<p>uno</p>")
        self.assertEqual(url, self.panel.url + "test/uno.html")
        answer = self.panel.fetch("/test/uno.html")
        self.assertEqual((answer.status, answer.body), (200, b"<p>uno</p>"))
        self.assertTrue(answer.headers["Content-Type"].startswith("text/html"))
        cases = [
            ("", 'src="/"'),
            ("?src=https://127.0.0.1:1/x%3Fa%3D1%26b%3D2", 'src="https://127.0.0.1:1/x?a=1&amp;b=2"'),
            ("?src=javascript:alert(1)", 'src="/"'),
        ]
        for query, attribute in cases:
            with self.subTest(query=query):
                page = self.panel.fetch("/frame" + query).body.decode()
                self.assertRegex(page, r"<iframe[^>]*" + re.escape(attribute))

    def test_root_redirect_sends_the_shell_to_a_test_page(self):
        self.panel.write_page("inicio.html", "<p>prueba</p>")
        self.panel.redirect_root("/test/inicio.html")
        self.assertEqual(self.panel.fetch("/").body, b"<p>prueba</p>")
        self.assertEqual([r["path"] for r in self.panel.requests()], ["/", "/test/inicio.html"])
        # Only the root moves; the panel's other pages stay.
        self.assertIn(b"Quintara", self.panel.fetch("/pedidos").body)
        self.panel.redirect_root(None)
        self.assertIn(b"Quintara", self.panel.fetch("/").body)

    def test_second_instance_is_another_origin_and_stops_cleanly(self):
        with Panel(port=0) as other:
            self.assertNotEqual(other.origin, self.panel.origin)
            other.add_aviso({"id": "solo-aqui", "de": "B", "titulo": "t"})
            self.assertEqual(len(self.get_json("/api/app/avisos")["avisos"]), 0)
        self.assertEqual(other.process.returncode, 0)
        self.assertEqual(self.panel.stop(), 0)
        # The log is complete once it has stopped.
        self.assertTrue(read_jsonl(self.panel.state_dir / "requests.jsonl"))


if __name__ == "__main__":
    unittest.main()
