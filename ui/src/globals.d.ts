interface Window {
  __novraPluginWin?: unknown;
}
