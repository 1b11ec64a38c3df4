// Standard Base64 (with padding) of bytes, for payloads that carry files as
// text.
export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  // In slices, so that a large file never becomes one huge argument list.
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The bytes of standard Base64 text; text that is not Base64 fails.
export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}
