// The component kit handed to chips: the interface's own building blocks and
// the accessible controls it is made of, styled by the same theme.
import { createPortal } from 'react-dom';
import type { ReactNode } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../ui/Icon';
import { showSdkToast } from './ports';
import { FormPreview } from '../../forms/FormPreview';
import { FORMS } from '../../forms/form_registry';
import { preloadRichEditor, RichEditor } from '../../editor/RichEditor';
import { listStageEnvironments, Stage, STAGE_FEATURES, STAGE_KINDS, validateModel } from '../../viewer/Stage';
import * as Own from './kit/index';

export const KIT_VERSION = 2;
export const KIT_FEATURES = [
  'menuContent', 'menuNote', 'itemTitle', 'reselect', 'nonModal', 'calendar', 'autocomplete', 'menuItemChecked',
  'nonModalNoContain', 'calendarDays', 'autocompleteSlots', 'treeInteractive', 'round5', 'layout1', 'submenuClick',
];

type Children = { children?: ReactNode; className?: string };
const cls = (base: string, extra?: string) => (extra ? `${base} ${extra}` : base);

function Layout({ children, className }: Children) {
  return <div className={cls('kit-layout', className)}>{children}</div>;
}

function PageHeader({ eyebrow, title, actions }: { eyebrow?: string; title: string; actions?: ReactNode }) {
  return (
    <header className="hub-header kit-page-header">
      {eyebrow && <p className="eyebrow">{eyebrow}</p>}
      <h1 className="title">{title}</h1>
      {actions && <div className="header-actions">{actions}</div>}
    </header>
  );
}

function Card({ children, className, title }: Children & { title?: string }) {
  return <section className={cls('kit-card', className)}>{title && <h2 className="kit-card-title">{title}</h2>}{children}</section>;
}

function SectionLabel({ children }: Children) {
  return <p className="eyebrow kit-section-label">{children}</p>;
}

function EmptyState({ title, children, icon }: Children & { title: string; icon?: string }) {
  return <div className="kit-empty">{icon && <Icon name={icon} />}<p className="kit-empty-title">{title}</p>{children}</div>;
}

function OsStatTile({ label, value }: { label: string; value: ReactNode }) {
  return <div className="kit-stat"><span className="kit-stat-value">{value}</span><span className="kit-stat-label">{label}</span></div>;
}

function Pill(kind: string) {
  return function PillButton({ children, className, ...rest }: Aria.ButtonProps & Children) {
    return <Aria.Button {...rest} className={cls(`btn ${kind}`, className)}>{children}</Aria.Button>;
  };
}

function Chip({ children, className }: Children) {
  return <span className={cls('kit-chip', className)}>{children}</span>;
}

function Portal({ children }: Children) {
  return createPortal(children, document.body);
}

export const kit = {
  kitVersion: KIT_VERSION,
  kitFeatures: KIT_FEATURES,
  Layout, PageHeader, Card, SectionLabel, EmptyState, OsStatTile, Portal,
  PrimaryPill: Pill('primary'), SoftPill: Pill('soft'), Chip, TagPill: Chip,
  Icon,
  toast: (text: string) => showSdkToast(text),
  Tooltip: Aria.Tooltip, TooltipTrigger: Aria.TooltipTrigger, ProgressBar: Aria.ProgressBar,
  TagGroup: Aria.TagGroup,
  Button: Aria.Button, Select: Aria.Select, Switch: Aria.Switch, Checkbox: Aria.Checkbox, CheckboxGroup: Aria.CheckboxGroup,
  RadioGroup: Aria.RadioGroup, Radio: Aria.Radio, ComboBox: Aria.ComboBox, Autocomplete: Aria.Autocomplete,
  Slider: Aria.Slider, ToggleButtonGroup: Aria.ToggleButtonGroup, ToggleButton: Aria.ToggleButton, ListBox: Aria.ListBox,
  GridList: Aria.GridList, Tree: Aria.Tree,
  Dialog: Aria.Dialog, DialogTrigger: Aria.DialogTrigger, Popover: Aria.Popover, Menu: Aria.Menu, MenuTrigger: Aria.MenuTrigger,
  MenuItem: Aria.MenuItem, MenuSection: Aria.MenuSection, MenuSeparator: Aria.Separator, SubmenuTrigger: Aria.SubmenuTrigger,
  Tabs: Aria.Tabs, TabList: Aria.TabList, Tab: Aria.Tab, TabPanel: Aria.TabPanel,
  DatePicker: Aria.DatePicker, DateRangePicker: Aria.DateRangePicker, TimeField: Aria.TimeField, Calendar: Aria.Calendar,
  RangeCalendar: Aria.RangeCalendar,
  // The government forms the host knows, and their preview pages.
  governmentForms: FORMS,
  FormPreview,
  RichEditor, preloadRichEditor, richEditorSupportsHtml: true, richEditorFiles: 1, richEditorRemote: 1,
  Stage, validateModel, listStageEnvironments, stageKinds: [...STAGE_KINDS], stageFeatures: [...STAGE_FEATURES],
  ...Own,
};
