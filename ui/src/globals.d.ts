interface Window {
  __novraPluginWin?: unknown;
  // The cloud session, asked for by the page before its code loaded.
  __novraEarlySession?: Promise<unknown>;
}
