// Runs one export of a module that needs no imports under Node's V8 and
// prints its i32 result, for compare.sh.
// usage: node run_export.mjs MODULE.wasm EXPORT
import { readFileSync } from 'node:fs';

const [file, name] = process.argv.slice(2);
const { instance } = await WebAssembly.instantiate(readFileSync(file), {});
console.log(instance.exports[name]() >>> 0);
