// A panel page as its developer would write it against the client; compiled
// by the declaration check, never run.
import {
  isShell, invoke, listen, Channel, QuintaraError, updater, process, opener, notification, app, path, window
} from '../../../../client/quintara.js'
import type { QuintaraEvent, DragDropPayload, JsonValue } from '../../../../client/quintara.js'
import { check, type DownloadEvent } from '../../../../client/updater.js'

export async function panel (): Promise<void> {
  if (!isShell()) return
  const version: string = await app.getVersion()
  const kind: 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis' | 'app' = await app.getBundleType()
  const downloads: string = await path.resolveDirectory(path.BaseDirectory.Download, 'informes')
  const size = await window.innerSize()
  const width: number = size.width
  await opener.openUrl(new URL('https://example.com/'))
  await opener.revealItemInDir([downloads])
  await notification.sendNotification({ title: 'Quintara OS', body: version + kind + width })

  const stop = await listen<DragDropPayload>('quintara://drag-drop', (e: QuintaraEvent<DragDropPayload>) => {
    const first: string | undefined = e.payload.paths?.[0]
    const x: number = e.payload.position.x
    void first
    void x
  })
  await stop()

  const raw: JsonValue = await invoke<JsonValue>('plugin:app|version')
  void raw
  const channel = new Channel<string>((m) => m.toUpperCase())
  channel.onerror = (error) => { const k: 'refused' | 'notFound' | 'badArguments' | 'failed' = error.kind; void k }

  try {
    const update = await check({ headers: [['X-Channel', 'beta']], timeout: 30000 })
    if (update) {
      const from: string = update.currentVersion
      const body: string | null = update.body
      let received = 0
      await update.downloadAndInstall((event: DownloadEvent) => {
        if (event.event === 'Progress') received += event.data.chunkLength
        if (event.event === 'Started') received = event.data.contentLength ?? 0
      })
      void from
      void body
      void received
      await process.relaunch()
    }
  } catch (error) {
    if (error instanceof QuintaraError && error.kind === 'refused') return
    throw error
  }

  const update = await updater.check({ allowDowngrades: true, target: 'linux-x86_64' })
  await update?.download()
  await update?.install()
  await update?.close()

  // Misuses the declarations must catch.
  // @ts-expect-error the version is a text
  const wrong: number = await app.getVersion()
  // @ts-expect-error the timeout is a number of milliseconds
  await check({ timeout: '30s' })
  // @ts-expect-error a base directory is one of the known numbers
  await path.resolveDirectory(99)
  // @ts-expect-error process exit takes a status number
  await process.exit('now')
  // @ts-expect-error no such kind
  const kindWrong: QuintaraError['kind'] = 'timeout'
  // @ts-expect-error an event target names its kind
  await listen('x', () => {}, { target: { label: 'main' } })
  // @ts-expect-error the shell shows title, body and sound only: a silent flag would be ignored
  await notification.sendNotification({ title: 'x', silent: true })
  // @ts-expect-error nor does it read a notification id
  await notification.sendNotification({ title: 'x', id: 1.5 })
  void wrong
  void kindWrong
}
