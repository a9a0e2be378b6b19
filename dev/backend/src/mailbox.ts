export type MailType = 'signup' | 'recovery' | 'magiclink' | 'invite'

export interface MailMessage {
  id: number
  to: string
  type: MailType
  subject: string
  /** The one-time code the mail carries; empty for an invitation. */
  code: string
  /** The link the mail carries; opening it verifies the same one-time token. */
  link: string
  sent_at: string
}

const SUBJECTS: Record<MailType, string> = {
  signup: 'Confirm your signup',
  recovery: 'Reset your password',
  magiclink: 'Your sign-in link',
  invite: 'You’re invited to listen',
}

// Nothing leaves the machine: "sent" mail lands here, for the test endpoints to read. Started by
// scripts/run.sh (VELMOR_STANDIN_PRINT_MAIL=1), it also prints each mail, so that a person trying the
// program on this machine can read the codes.
export class Mailbox {
  private messages: MailMessage[] = []
  private nextId = 1

  constructor(
    private readonly print = process.env.VELMOR_STANDIN_PRINT_MAIL === '1',
    /** Where the site on its own hands each mail on; it keeps none. */
    private readonly deliver?: (message: MailMessage) => void,
    private readonly delivering = true,
  ) {}

  /** Whether a mail reaches anyone: the stand-in's mailbox counts; a site with nowhere to send it does not. */
  get sends(): boolean {
    return this.deliver !== undefined ? this.delivering : true
  }

  send(to: string, type: MailType, code: string, link: string, now: Date, subject = SUBJECTS[type]): MailMessage {
    const message = { id: this.nextId++, to, type, subject, code, link, sent_at: now.toISOString() }
    if (this.deliver) {
      this.deliver(message)
      return message
    }
    this.messages.push(message)
    if (this.print) console.log(`mail to ${to}: "${subject}"${code ? `\n  code ${code}` : ''}\n  link ${link}`)
    return message
  }

  list(to?: string): MailMessage[] {
    const wanted = to?.trim().toLowerCase()
    return this.messages.filter((m) => wanted === undefined || m.to === wanted)
  }

  clear(): void {
    this.messages = []
  }
}
