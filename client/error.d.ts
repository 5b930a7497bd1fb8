/** What a failure text of the shell says happened. */
export type QuintaraErrorKind = 'refused' | 'notFound' | 'badArguments' | 'failed'

/** `refused`, `notFound`, `badArguments` or `failed`, from a failure text. */
export function kindOf (text: string): QuintaraErrorKind

/** A rejected call: `message` is the shell's text, unchanged. */
export class QuintaraError extends Error {
  constructor (message: string, options?: { kind?: QuintaraErrorKind, command?: string | null })
  readonly name: 'QuintaraError'
  readonly kind: QuintaraErrorKind
  /** The command that failed, e.g. `plugin:opener|open_url`. */
  readonly command: string | null
  static from (failure: unknown, command?: string | null): QuintaraError
}

export const NOT_IN_SHELL: string
