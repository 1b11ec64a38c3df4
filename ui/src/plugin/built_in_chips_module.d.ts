// The list the interface's build writes from chips/: every
// built-in manifest in folder order, with the address of its module.
declare module 'virtual:built-in-chips' {
  export const builtInChips: { id: string; manifest: Record<string, unknown>; url: string | null }[];
}
