// The kit's own composite components, each in a file of its own.
import './kit.css';

export { OsSectionTabs } from './OsSectionTabs';
export { OsSegmented } from './OsSegmented';
export { OsDrawer, OsDrawerRow } from './OsDrawer';
export { SidebarNav } from './SidebarNav';
export { SearchPill } from './SearchPill';
export { OsTagPicker } from './OsTagPicker';
export { AuthGate, StorageSignIn } from './AuthGate';
export { EmbedCard } from './EmbedCard';
export { RefPicker } from './RefPicker';
export { MentionTextarea } from './MentionTextarea';
export { SosComposer } from './SosComposer';
export { ImageStage } from './ImageStage';
export { VideoStage } from './VideoStage';
export { VideoFrameStrip } from './VideoFrameStrip';
export { VideoCompare } from './VideoCompare';
export { MediaProbe } from './MediaProbe';
export { SbsOpen } from './SbsOpen';
export { SbsParams } from './SbsParams';
export { ReviewThumb } from './ReviewThumb';
export { ContextMenu, MenuButton, MenuItemContent, PopoverButton, PopoverDialog } from './menus';
