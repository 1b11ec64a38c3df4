// A picture the user chose, read as a data URL for upload, refused when it
// is not a picture or too large to send.
export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;

export function imageFileProblem(file: { name: string; type: string; size: number }): string | null {
  if (!/^image\/(png|jpeg|webp|svg\+xml)$/.test(file.type)) return `${file.name} is not a PNG, JPEG, WebP or SVG picture.`;
  if (file.size === 0) return `${file.name} is empty.`;
  if (file.size > MAX_IMAGE_BYTES) return `${file.name} is over 5 MB.`;
  return null;
}

export function readImageFile(file: File): Promise<string> {
  const problem = imageFileProblem(file);
  if (problem) return Promise.reject(new Error(problem));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(`Couldn't read ${file.name}.`));
    reader.readAsDataURL(file);
  });
}
