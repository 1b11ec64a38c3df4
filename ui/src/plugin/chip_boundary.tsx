// Keeps a chip's failing view from taking the page around it down: the chip
// shows its failure only.
import { Component, type ReactNode } from 'react';

export class ChipBoundary extends Component<{ chipId: string; children: ReactNode }, { failure: string | null }> {
  state = { failure: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { failure: error instanceof Error ? error.message : String(error) };
  }
  componentDidCatch(error: unknown) {
    console.warn(`[plugins] ${this.props.chipId} failed while rendering`, error);
  }
  render() {
    if (this.state.failure !== null) {
      return <p className="chip-load-failure" role="alert">{`${this.props.chipId} stopped: ${this.state.failure}`}</p>;
    }
    return this.props.children;
  }
}
