// The client's type declarations: the example page compiles with them, each
// deliberate misuse in it is caught, and every module declares exactly what
// it exports.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import ts from 'typescript'

const here = dirname(fileURLToPath(import.meta.url))
const clientDir = join(here, '..', '..', '..', 'client')

test('the example page compiles against the declarations', () => {
  const configPath = join(here, 'types', 'tsconfig.json')
  const host = {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => assert.fail(ts.flattenDiagnosticMessageText(d.messageText, '\n'))
  }
  const config = ts.getParsedCommandLineOfConfigFile(configPath, {}, host)
  const program = ts.createProgram(config.fileNames, config.options)
  const diagnostics = ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? `${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}: ` : ''
    return where + ts.flattenDiagnosticMessageText(d.messageText, '\n')
  })
  assert.deepEqual(diagnostics, [])
})

test('each module declares what it exports, and package.json names them all', async () => {
  const manifest = JSON.parse(readFileSync(join(clientDir, 'package.json'), 'utf8'))
  const shellVersion = readFileSync(join(clientDir, '..', 'cmake', 'deployment_values.cmake'), 'utf8')
    .match(/qos_deployment_value\(QOS_VERSION TEXT "([^"]+)"/)[1]
  assert.equal(manifest.version, shellVersion)
  assert.equal(manifest.type, 'module')

  const program = ts.createProgram(
    Object.values(manifest.exports).map((entry) => join(clientDir, entry.types)),
    { strict: true, noEmit: true, module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext })
  const checker = program.getTypeChecker()
  for (const [subpath, entry] of Object.entries(manifest.exports)) {
    for (const file of [entry.types, entry.default]) assert.ok(existsSync(join(clientDir, file)), file)
    const source = program.getSourceFile(join(clientDir, entry.types))
    const declared = checker.getExportsOfModule(checker.getSymbolAtLocation(source))
      .filter((symbol) => symbol.flags & ts.SymbolFlags.Value || symbol.flags & ts.SymbolFlags.Alias &&
        checker.getAliasedSymbol(symbol).flags & ts.SymbolFlags.Value)
      .map((symbol) => symbol.name).sort()
    const exported = Object.keys(await import(pathToFileURL(join(clientDir, entry.default)))).sort()
    assert.deepEqual(declared, exported, subpath)
  }
})
