export type MailType = 'signup' | 'recovery' | 'magiclink'

export interface MailMessage {
  id: number
  to: string
  type: MailType
  subject: string
  /** The one-time code the mail carries. */
  code: string
  /** The link the mail carries; opening it verifies the same one-time token. */
  link: string
  sent_at: string
}

const SUBJECTS: Record<MailType, string> = {
  signup: 'Confirm your signup',
  recovery: 'Reset your password',
  magiclink: 'Your sign-in link',
}

// Nothing leaves the machine: "sent" mail lands here, for the test endpoints to read.
export class Mailbox {
  private messages: MailMessage[] = []
  private nextId = 1

  send(to: string, type: MailType, code: string, link: string, now: Date): MailMessage {
    const message = { id: this.nextId++, to, type, subject: SUBJECTS[type], code, link, sent_at: now.toISOString() }
    this.messages.push(message)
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
