// Failures of the shell reach the page as fixed texts; `QuintaraError` keeps
// the text as its message and adds the kind of failure it names, so page
// code can branch without matching texts itself.

const KINDS = [
  ['refused', /^Command .+ not allowed by ACL$/s],
  ['refused', /^Not allowed to open url /],
  ['notFound', /^plugin .* not found$/s],
  ['notFound', /^Command .* not found$/s],
  ['notFound', /^The resource id \d+ is invalid\.$/],
  ['notFound', /^(data|window|listener) not found$/],
  ['notFound', /^unknown path$/],
  ['badArguments', /^invalid args `/],
  ['badArguments', /^invalid channel value `/],
  ['badArguments', /^missing channel id header$/],
  ['badArguments', /^invalid HTTP header name$/],
  ['badArguments', /^failed to parse header value$/]
]

/** `refused`, `notFound`, `badArguments` or `failed`, from a failure text. */
export function kindOf (text) {
  for (const [kind, pattern] of KINDS) {
    if (pattern.test(text)) return kind
  }
  return 'failed'
}

export class QuintaraError extends Error {
  constructor (message, { kind = kindOf(message), command = null } = {}) {
    super(message)
    this.name = 'QuintaraError'
    this.kind = kind
    this.command = command
  }

  /** The error for what a call was rejected with (always a text from the shell). */
  static from (failure, command = null) {
    if (failure instanceof QuintaraError) return failure
    const text = typeof failure === 'string' ? failure : describe(failure)
    return new QuintaraError(text, { kind: typeof failure === 'string' ? kindOf(text) : 'failed', command })
  }
}

function describe (value) {
  if (value instanceof Error) return value.message
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

export const NOT_IN_SHELL = 'the Quintara OS bridge is not available in this page'
