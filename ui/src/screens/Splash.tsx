// The same splash the page paints before any script runs.
export function Splash({ label = 'Starting Novra' }: { label?: string }) {
  return (
    <div className="splash" role="status" aria-label={label}>
      <div className="splash-mark">Novra</div>
      <div className="splash-spinner" />
    </div>
  );
}
