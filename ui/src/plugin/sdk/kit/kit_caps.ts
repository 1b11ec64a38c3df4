// The few capability operations the kit's own components make for the chip
// that draws them, read from the page's SDK when they run (so through the
// frame's relay inside a chip's frame, decided for that chip).
type Op = (chipId: string, args: Record<string, unknown>) => Promise<unknown>;

export interface KitCaps {
  substance: { describe: Op; openAssetInPlayer: Op; openServerFileInPlayer: Op; openServerFileInDesigner: Op };
  files: { probeMedia: Op };
}

export function kitCaps(): KitCaps {
  const sdk = (globalThis as unknown as { NovraSDK?: { caps?: KitCaps } }).NovraSDK;
  if (!sdk?.caps) throw new Error('NovraSDK global missing: the kit runs inside Novra');
  return sdk.caps;
}

export const failureText = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === 'string' ? e : typeof (e as { message?: unknown })?.message === 'string'
    ? (e as { message: string }).message : String(e);
