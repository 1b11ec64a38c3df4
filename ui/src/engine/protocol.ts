// The engine API version this interface was built against.
export const ENGINE_API_VERSION = '0.28.0';

function parts(version: string): [number, number, number] {
  const p = version.split('.').map((s) => {
    const n = Number.parseInt(s, 10);
    return Number.isFinite(n) && /^\d+$/.test(s.trim()) ? n : 0;
  });
  return [p[0] ?? 0, p[1] ?? 0, p[2] ?? 0];
}

// Whether `available` meets a chip's `required` engine API version: same
// major; a larger minor; or the same minor with at least the patch.
export function protocolSatisfied(required: string | null | undefined, available: string = ENGINE_API_VERSION): boolean {
  if (!required) return true;
  const [rMajor, rMinor, rPatch] = parts(required);
  const [aMajor, aMinor, aPatch] = parts(available);
  if (rMajor !== aMajor) return false;
  if (rMinor !== aMinor) return aMinor > rMinor;
  return aPatch >= rPatch;
}
