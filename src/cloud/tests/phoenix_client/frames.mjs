// Joins one room with the official Phoenix client (protocol 1.0.0, JSON
// object frames), pushes a broadcast, waits for a heartbeat and leaves, so
// that the test can compare the frames it sent with the program's own.
// NOVRA_RT_URL: "wss://127.0.0.1:<port>/realtime/v1" (the library adds
// "/websocket"); NOVRA_RT_KEY,
// NOVRA_RT_TOPIC, NOVRA_RT_TOKEN, NOVRA_RT_USER; NODE_EXTRA_CA_CERTS names
// the test CA.
import { Socket } from "phoenix";
import WebSocket from "ws";

const env = process.env;
const socket = new Socket(env.NOVRA_RT_URL, {
  transport: WebSocket,
  vsn: "1.0.0",
  params: { apikey: env.NOVRA_RT_KEY },
  heartbeatIntervalMs: 300,
  encode: (message, callback) => callback(JSON.stringify(message)),
  decode: (text, callback) => callback(JSON.parse(text)),
});
const fail = (why) => {
  console.error(why);
  process.exit(1);
};
setTimeout(() => fail("timed out"), 15000).unref();
socket.onError((e) => fail("socket error: " + (e && e.message ? e.message : String(e))));
socket.connect();
const channel = socket.channel(env.NOVRA_RT_TOPIC, {
  config: { broadcast: { self: false, ack: false }, presence: { key: env.NOVRA_RT_USER, enabled: true }, private: true },
  access_token: env.NOVRA_RT_TOKEN,
});
channel
  .join()
  .receive("ok", () => {
    channel.push("broadcast", { type: "broadcast", event: "msg", payload: { from: env.NOVRA_RT_USER, data: { t: "stroke" } } });
    // One heartbeat, then leave and stop.
    socket.onMessage((m) => {
      if (m.topic !== "phoenix") return;
      channel.leave().receive("ok", () => {
        socket.disconnect(() => process.exit(0));
      });
      setTimeout(() => socket.disconnect(() => process.exit(0)), 500);
    });
  })
  .receive("error", (e) => fail("join refused: " + JSON.stringify(e)));
