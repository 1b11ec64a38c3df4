// What a caller hands the model viewer (the kit's Stage).
import type { FileGroup } from './file_group';
import type { ModelStats } from './loaders';
import type { SlotBindings } from './slot_config';
import type { Chrome, ViewChannel } from './stage_rules';

export interface ModelInfo extends ModelStats {
  unresolved: number;
  unresolvedNames: string[];
  clips: { name: string; duration: number }[];
}

export interface ReviewItem {
  id: string;
  kind: 'pin' | 'markup';
  x: number;
  y: number;
  text?: string;
  path?: [number, number][];
}

export interface ModelViewerProps {
  meta?: { ext: string; name?: string; bakeable?: boolean };
  // The model's own address and the files beside it (textures, buffers,
  // material libraries), found by file name.
  source?: { kind?: 'server' | 'local'; url: string; files?: FileGroup['files'] };
  procedural?: string;
  chrome?: Chrome;
  viewChannel?: ViewChannel;
  onViewChannelChange?: (channel: ViewChannel) => void;
  env?: string;
  onEnvChange?: (env: string) => void;
  texturesKey?: string;
  animation?: { clip?: number; playing?: boolean; loop?: boolean; speed?: number; marks?: number[] };
  onModelInfo?: (info: ModelInfo) => void;
  onCaptureRender?: (capture: { dataUrl: string; width: number; height: number }) => void;
  onRebakeThumbnail?: (dataUrl: string) => void;
  review?: ReviewItem[];
  onReviewChange?: (items: ReviewItem[]) => void;
  renderSettings?: Record<string, unknown>;
  // Slot name → SlotConfig, as the vault keeps them; every change hands the
  // whole map back, for the caller to store.
  slotBindings?: unknown;
  onSlotBindingsChange?: (slots: SlotBindings) => void;
  // The vault's materials ({id, name, maps, packing}), offered as texture
  // sets beside those found among the model's files.
  materials?: unknown;
}
