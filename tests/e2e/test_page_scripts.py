"""The shell's page scripts as the user meets them in the real window: links
that leave the panel, downloads, the reload keys, the app marker and the
notices that become desktop notifications."""

import unittest

from harness import ShellTestCase, wait_until
from pages import page

CONTENT_HEIGHT = 832
LINK_HEIGHT, LINK_GAP = 100, 20

def links_page(links):
    """A page of big links stacked from the top, so a click at a known point
    lands on each; `links` are (id, href, extra attributes)."""
    anchors = []
    for index, (ident, href, extra) in enumerate(links):
        top = index * (LINK_HEIGHT + LINK_GAP)
        anchors.append(
            f'<a id="{ident}" href="{href}" {extra} style="position:absolute;left:0;top:{top}px;'
            f'width:600px;height:{LINK_HEIGHT}px;display:block;background:#ddd">{ident}</a>')
    return page("page_scripts/enlaces.html", ANCHORS="".join(anchors))


def link_point(shell, index):
    """Window coordinates of the middle of link `index` (below the menu bar)."""
    menu_height = shell.window_geometry().height - CONTENT_HEIGHT
    return 300, menu_height + index * (LINK_HEIGHT + LINK_GAP) + LINK_HEIGHT // 2


FLAGS_PAGE = page("page_scripts/marcas.html")

# A panel page whose notices the shell's scripts poll; at the test's word it
# posts one notification of its own, which comes after any the poll made.
NOTICES_PAGE = page("page_scripts/notices.html")

# Also reports each plain key it gets, from the document that got it.
RELOAD_PAGE = page("page_scripts/recarga.html")


class PageScriptsTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def open_links(self, panel, links):
        panel.write_page("enlaces.html", links_page(links))
        panel.redirect_root("/test/enlaces.html")
        shell = self.start_shell()
        shell.wait_window()
        panel.wait_for_report("enlaces")
        return shell

    def test_outside_and_download_links_go_to_the_opener_and_the_page_stays(self):
        # The outside link points at a second panel: a navigation would show there.
        outside = self.start_panel(port=0)
        panel = self.start_panel()
        outside_url = outside.url + "fuera?de=panel"
        download_path = "/files/reporte.PDF?mes=3"
        shell = self.open_links(panel, [
            ("fuera", outside_url, ""),
            ("descarga", download_path, ""),
            ("adjunto", "/files/datos.txt", "download"),
            ("marca", outside.url + "marca", ""),
        ])
        loaded = panel.reports("enlaces")[0]["json"]
        expected = [outside_url, panel.origin + download_path, panel.origin + "/files/datos.txt"]
        # The last link only marks the end: its call comes after anything the
        # others made the shell open.
        marker_url = outside.url + "marca"
        for index, url in enumerate(expected + [marker_url]):
            with self.subTest(url=url):
                shell.click(*link_point(shell, index))
                wait_until(lambda: any(c.split()[-1] == url for c in shell.opener_calls()), 10,
                           message=f"the opener was not called for {url}")
                # The page's own handler ran, after the shell took the click.
                click = panel.wait_for_report(
                    "clic", lambda seen: seen["enlace"] == ["fuera", "descarga", "adjunto", "marca"][index])
                self.assertTrue(click["json"]["prevenido"])
                self.assertEqual(click["json"]["documento"], loaded["documento"])

        # Each link once, with its absolute address, and nothing else.
        calls = shell.opener_calls()
        self.assertEqual([call.split()[-1] for call in calls], expected + [marker_url])
        self.assertEqual(outside.requests("/fuera"), [])
        self.assertEqual(panel.requests("/files/reporte.PDF"), [])
        self.assertEqual(panel.requests("/files/datos.txt"), [])
        self.assertEqual(len(panel.requests("/test/enlaces.html")), 1)

    def test_an_own_origin_link_navigates_inside(self):
        panel = self.start_panel()
        panel.write_page("destino.html", FLAGS_PAGE)
        shell = self.open_links(panel, [("propio", "/test/destino.html", "")])
        shell.click(*link_point(shell, 0))
        arrived = panel.wait_for_report("marcas")["json"]
        self.assertEqual(arrived["ubicacion"], panel.url + "test/destino.html")
        # The new document got the scripts too.
        self.assertTrue(arrived["ligas"])
        self.assertFalse(panel.wait_for_report("clic")["json"]["prevenido"])
        self.assertEqual(shell.opener_calls(), [])

    def test_reload_keys_load_the_page_again_once_per_press(self):
        panel, shell = self.open_test_page("recarga", RELOAD_PAGE)
        shell.wait_window()
        panel.wait_for_report("recarga")
        for presses, key in enumerate(("F5", "ctrl+r", "F5"), start=1):
            with self.subTest(key=key, presses=presses):
                shell.key(key)
                # Each load of the document reports once its scripts are back.
                wait_until(lambda: len(panel.reports("recarga")) >= presses + 1, 15,
                           message=f"{key} did not reload the page")
                newest = panel.reports("recarga")[-1]["json"]["documento"]
                # A key pressed after it reaches that document: a second load
                # the reload key started would have come before.
                shell.key("m")
                panel.wait_for_report("marca", lambda seen: seen["documento"] == newest)
                self.assertEqual(len(panel.requests("/test/recarga.html")), presses + 1)
                documents = {r["json"]["documento"] for r in panel.reports("recarga")}
                self.assertEqual(len(documents), presses + 1)
        self.assertEqual(shell.opener_calls(), [])

    def test_app_marker_and_guard_flags(self):
        panel, shell = self.open_test_page("marcas", FLAGS_PAGE)
        shell.wait_window()
        seen = panel.wait_for_report("marcas")["json"]
        self.assertEqual(seen["app"], {"version": "0.5.0"})
        self.assertIs(seen["fresco"], True)
        self.assertIs(seen["ligas"], True)
        self.assertIs(seen["avisos"], True)

    def test_a_new_notice_becomes_one_notification_after_the_next_poll(self):
        recorder = self.start_notification_recorder()
        panel = self.start_panel()
        panel.set_avisos([
            {"id": 1, "de": "Caja", "titulo": "Cierre", "detalle": "Ya cerrado"},
            {"id": 2, "de": "Bodega", "titulo": "Entrada"},
        ])
        panel.write_page("avisos.html", NOTICES_PAGE)
        panel.redirect_root("/test/avisos.html")
        shell = self.start_shell()
        shell.wait_window()
        # The first poll, about 4 s after the page starts, only memorises.
        panel.wait_for_requests("/api/app/avisos", count=1, timeout=20)
        panel.add_aviso({"id": "3", "de": "Ventas", "titulo": "Pedido nuevo",
                         "detalle": "Mesa 4"}, at_head=True)
        # The next poll comes a minute after the page started.
        recorder.wait_for(1, timeout=75)
        panel.wait_for_requests("/api/app/avisos", count=2, timeout=5)
        panel.write_page("marca.txt", "1")
        notified = recorder.wait_for(2, timeout=20)
        self.assertEqual([n["summary"] for n in notified], ["Ventas: Pedido nuevo", "Marca"],
                         notified)
        self.assertEqual(notified[0]["summary"], "Ventas: Pedido nuevo")
        self.assertEqual(notified[0]["body"], "Mesa 4")
        self.assertEqual(notified[0]["app_name"], "Quintara OS")
        self.assertEqual(notified[0]["hints"].get("desktop-entry"), "com.zarvelin.quintaraos")
        self.assertTrue(shell.running())


if __name__ == "__main__":
    unittest.main()
