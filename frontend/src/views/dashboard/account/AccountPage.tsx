// The account page: who is signed in, this month on this computer, the
// program's version with its update, and the way to delete the account.
import { useEffect, useMemo, useState } from "preact/hooks";
import "./account.css";
import { checkForUpdate, logout, openExternal, reportUpdateFailure, type AvailableUpdate, type User } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { appVersion, relaunch } from "../../../bridge/host";
import { SITE_BASE, siteAddress } from "../../../bridge/service";
import { Button } from "../../../ui/components";
import { Note } from "../../../ui/dashboard/kit";
import { useHistoryWatcher, useRecordingsWatcher } from "../../../ui/dashboard/watchers";
import { callTile, dictationTile, monthCounts, profileInitials, shownName, siteDomain } from "./account";

type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "found"; update: AvailableUpdate }
  | { kind: "current" }
  | { kind: "installing"; update: AvailableUpdate }
  | { kind: "failed"; reason: string };

const CHECK_FAILED = "Couldn't reach the update server. Check your connection and try again.";
const INSTALL_FAILED = "The update couldn't be installed.";

export function AccountPage({ user, onSignedOut }: { user: User | null; onSignedOut: () => void }) {
  const [version, setVersion] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateState>({ kind: "idle" });
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const history = useHistoryWatcher();
  const recordings = useRecordingsWatcher(false);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(typeof v === "string" && v !== "" ? v : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const counts = useMemo(() => monthCounts(history.entries ?? [], recordings.rows ?? []), [history.entries, recordings.rows]);
  const domain = siteDomain(SITE_BASE);
  const email = typeof user?.email === "string" && user.email !== "" ? user.email : null;

  const open = (address: string) =>
    openExternal(address).catch((e) => setError(`Couldn't open your browser: ${failureText(e)}`));

  const signOut = async () => {
    setSigningOut(true);
    setError(null);
    try {
      await logout();
    } catch (e) {
      setError(`Couldn't sign out: ${failureText(e)}`);
      setSigningOut(false);
      return;
    }
    onSignedOut();
  };

  const check = async () => {
    setUpdate({ kind: "checking" });
    try {
      const found = await checkForUpdate();
      setUpdate(found ? { kind: "found", update: found } : { kind: "current" });
    } catch (e) {
      reportUpdateFailure("check", e);
      setUpdate({ kind: "failed", reason: CHECK_FAILED });
    }
  };

  const install = async (found: AvailableUpdate) => {
    setUpdate({ kind: "installing", update: found });
    try {
      await found.downloadAndInstall();
      await relaunch();
    } catch (e) {
      reportUpdateFailure("install", e);
      setUpdate({ kind: "failed", reason: INSTALL_FAILED });
    }
  };

  const versionLine =
    `Talvoruna ${version ?? "…"}` +
    (update.kind === "current" ? " · up to date" : update.kind === "found" ? ` · ${update.update.version} is available` : "");

  return (
    <div class="dv2-page dv2-account" data-page="account">
      <h1 class="dv2-h1">Account</h1>
      {error && (
        <Note kind="error" onDismiss={() => setError(null)}>
          {error}
        </Note>
      )}
      <div class="dv2-account-row">
        <section class="dv2-card dv2-account-profile" aria-label="Profile">
          <div class="dv2-account-who">
            <span class="dv2-account-avatar" aria-hidden="true">
              {profileInitials(user)}
            </span>
            <div class="dv2-account-names">
              <div class="dv2-account-name">{shownName(user)}</div>
              {email ? (
                <div class="dv2-account-email dv2-ellipsis dv2-selectable" title={email}>
                  {email}
                </div>
              ) : (
                <div class="dv2-account-email dv2-muted">Email unavailable offline</div>
              )}
            </div>
          </div>
          <div class="dv2-account-actions">
            <Button onClick={() => void open(siteAddress("/dashboard"))}>Open web dashboard</Button>
            <Button onClick={() => void signOut()} disabled={signingOut}>
              {signingOut ? "Signing out…" : "Sign out"}
            </Button>
          </div>
        </section>
        <section class="dv2-card brand dv2-account-month" aria-label="This month">
          <div class="dv2-account-tile">
            <span class="dv2-account-tile-label">This month</span>
            <span class="dv2-account-tile-value">{dictationTile(counts)}</span>
          </div>
          <div class="dv2-account-tile">
            <span class="dv2-account-tile-label">This month</span>
            <span class="dv2-account-tile-value">{callTile(counts)}</span>
          </div>
        </section>
      </div>
      <div class="dv2-account-row">
        <section class="dv2-card dv2-account-small" aria-label="This computer">
          <div class="dv2-account-line">
            <div>
              <b>This computer</b>
              <div class="dv2-sub">{versionLine}</div>
            </div>
            {update.kind === "found" ? (
              <Button variant="dark" onClick={() => void install(update.update)}>
                Update now
              </Button>
            ) : (
              <Button onClick={() => void check()} disabled={update.kind === "checking" || update.kind === "installing"}>
                {update.kind === "checking" ? "Checking…" : update.kind === "installing" ? "Updating…" : "Check for updates"}
              </Button>
            )}
          </div>
          {update.kind === "failed" && (
            <Note kind="error">
              {update.reason}{" "}
              <button type="button" class="dv2-link" onClick={() => void open(siteAddress("/"))}>
                Download it from {domain}
              </button>
            </Note>
          )}
        </section>
        <section class="dv2-card dv2-account-small" aria-label="Delete account">
          <div class="dv2-account-line">
            <div>
              <b>Delete account</b>
              <div class="dv2-sub">
                {confirming ? `You'll finish on ${domain}, signed in as you.` : "Removes your account and data from our servers."}
              </div>
            </div>
            {confirming ? (
              <div class="dv2-account-actions">
                <Button
                  variant="danger"
                  onClick={() => {
                    setConfirming(false);
                    void open(siteAddress("/dashboard/settings"));
                  }}
                >
                  Continue on the website
                </Button>
                <Button onClick={() => setConfirming(false)}>Cancel</Button>
              </div>
            ) : (
              <Button variant="danger" onClick={() => setConfirming(true)}>
                Delete…
              </Button>
            )}
          </div>
        </section>
      </div>
    </div>
  );
}
