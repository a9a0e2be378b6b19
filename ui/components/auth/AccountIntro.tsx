import type { ReactNode } from "react";
import AppleSignInButton from "./AppleSignInButton";
import AuthHeader from "./AuthHeader";
import Divider from "./Divider";
import * as look from "./styles";

interface Props {
  aside: ReactNode;
  title: string;
  subtitle: string;
  or: string;
  onAppleError: (message: string | null) => void;
  children: ReactNode;
  footer?: ReactNode;
}

// The sign-in and sign-up forms: a header, a title, and a card with Apple first.
export default function AccountIntro({ aside, title, subtitle, or, onAppleError, children, footer }: Props) {
  return (
    <>
      <AuthHeader>{aside}</AuthHeader>
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10">
        <h1 className={look.title}>{title}</h1>
        <p className={look.subtitle}>{subtitle}</p>
        <div className={`${look.card} mt-8`}>
          <AppleSignInButton onError={(message) => onAppleError(message || null)} />
          <Divider label={or} />
          {children}
        </div>
        {footer}
      </main>
    </>
  );
}
