// Forms of the flow chip: the questions a builder makes, answers typed by
// the field each fills, and the Forms section with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { formAnswers, questionsOf, type Answer, type Form } from '../../../chips/flow/forms';
import { FormsSection } from '../../../chips/flow/forms_view';
import type { Field } from '../../../chips/flow/fields';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const field = (id: string, name: string, type: Field['type'], options: string[] = []): Field =>
  ({ id, name, type, options, formula: type === 'formula' ? '1' : '', scope: 'list' });
const FIELDS = [
  field('f-budget', 'Budget', 'money'), field('f-kind', 'Kind', 'dropdown', ['Model', 'Rig']), field('f-tags', 'Tags', 'labels', ['urgent', 'client']),
  field('f-nda', 'Under NDA', 'checkbox'), field('f-rate', 'Rate', 'formula'),
];
const FORM: Form = {
  id: 'form-1', name: 'Asset request', listId: 'list-2', listName: 'Requests', responses: 0,
  questions: [
    { target: 'title', label: 'What do you need?', required: true },
    { target: 'dueDate', label: 'Needed by', required: false },
    { target: 'f-kind', label: 'Kind of work', required: true },
    { target: 'f-budget', label: 'Budget', required: false },
    { target: 'f-tags', label: 'Tags', required: false },
    { target: 'f-nda', label: 'Under NDA', required: false },
  ],
};

describe('answers of a form', () => {
  it.each<[string, Record<string, Answer>, unknown]>([
    ['typed by the field each fills, blanks left out',
      { title: ' Dragon rig ', dueDate: '2027-04-01', 'f-kind': 'rig', 'f-budget': '2,500', 'f-tags': ['urgent'], 'f-nda': true },
      { answers: { title: 'Dragon rig', dueDate: '2027-04-01', 'f-kind': 'Rig', 'f-budget': 2500, 'f-tags': ['urgent'], 'f-nda': true } }],
    ['an unticked checkbox is an answer, no label none', { title: 'Cave', 'f-kind': 'Model', 'f-nda': false, 'f-tags': [] },
      { answers: { title: 'Cave', 'f-kind': 'Model', 'f-nda': false } }],
    ['required questions left blank', { title: '  ', 'f-budget': '100' },
      { errors: { title: 'What do you need? is required.', 'f-kind': 'Kind of work is required.' } }],
    ['bad values named by the question', { title: 'Cave', 'f-kind': 'Lighting', 'f-budget': 'lots', dueDate: 'soon' },
      { errors: { dueDate: 'Needed by takes a date as YYYY-MM-DD.', 'f-kind': 'Kind of work has no option "Lighting".', 'f-budget': 'Budget takes a number.' } }],
  ])('%s', (_, given, want) => expect(formAnswers(FORM, FIELDS, given)).toEqual(want));

  it('names a question whose field left the list', () => {
    expect(formAnswers(FORM, FIELDS.filter((f) => f.id !== 'f-kind'), { title: 'x' }))
      .toEqual({ errors: { 'f-kind': 'Kind of work: this field is no longer on the list.' } });
  });
});

describe('questions a builder makes', () => {
  it.each<[string, Record<string, { on: boolean; label: string; required: boolean }>, unknown]>([
    ['the title is always asked and required', {}, [{ target: 'title', label: 'Task', required: true }]],
    ['picked ones in field order, named by the field when unnamed', {
      'f-nda': { on: true, label: '', required: false }, 'f-kind': { on: true, label: 'Kind of work', required: true },
      title: { on: false, label: 'Request', required: false }, 'f-budget': { on: false, label: 'Budget', required: true },
    }, [
      { target: 'title', label: 'Request', required: true }, { target: 'f-kind', label: 'Kind of work', required: true },
      { target: 'f-nda', label: 'Under NDA', required: false },
    ]],
    ['a formula is never a question', { 'f-rate': { on: true, label: 'Rate', required: true } }, [{ target: 'title', label: 'Task', required: true }]],
  ])('%s', (_, picked, want) => expect(questionsOf(picked, FIELDS)).toEqual(want));
});

describe('the Forms section', () => {
  function host(extra: Record<string, (body: unknown) => unknown> = {}) {
    const answers: Record<string, (body: unknown) => unknown> = {
      'GET /v1/flow/forms': () => ({ forms: [FORM] }),
      'GET /v1/flow/spaces': () => ({ spaces: [{ id: 'space-1', name: 'Studio' }] }),
      'GET /v1/flow/spaces/space-1/nodes': () => ({ nodes: [{ id: 'folder-1', kind: 'folder', name: 'Ops' }, { id: 'list-2', kind: 'list', name: 'Requests', parentId: 'folder-1' }] }),
      'GET /v1/flow/lists/list-2/fields': () => ({ fields: FIELDS }),
      ...extra,
    };
    const call = vi.fn(async (method: string, path: string, body?: unknown) => {
      const a = answers[`${method} ${path}`];
      if (!a) throw new Error(`HTTP 404 for ${method} ${path}`);
      return a(body);
    });
    installDataSdk({ caps: { flow: { call } } });
    return call;
  }

  it('fills a form in; its answer is sent typed and the task named back', async () => {
    const call = host({ 'POST /v1/flow/forms/form-1/answers': () => ({ id: 'task-9', title: 'Dragon rig' }) });
    render(<FormsSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Fill in Asset request' }));
    const form = await screen.findByRole('form', { name: 'Answer Asset request' });
    fireEvent.click(within(form).getByRole('button', { name: 'Submit' }));
    expect(within(form).getByText('What do you need? is required.')).toBeTruthy();
    fireEvent.change(within(form).getByLabelText('What do you need?'), { target: { value: 'Dragon rig' } });
    fireEvent.change(within(form).getByLabelText('Kind of work'), { target: { value: 'Rig' } });
    fireEvent.change(within(form).getByLabelText('Budget'), { target: { value: '900' } });
    fireEvent.click(within(form).getByRole('checkbox', { name: 'urgent' }));
    fireEvent.click(within(form).getByRole('button', { name: 'Submit' }));
    expect((await within(form).findByRole('status')).textContent).toBe('Thanks — "Dragon rig" is now a task of Requests.');
    expect(call).toHaveBeenCalledWith('POST', '/v1/flow/forms/form-1/answers',
      { answers: { title: 'Dragon rig', 'f-kind': 'Rig', 'f-budget': 900, 'f-tags': ['urgent'] } });
  });

  it('builds a form on a List from the questions picked', async () => {
    const made: unknown[] = [];
    host({ 'POST /v1/flow/forms': (b) => { made.push(b); return { id: 'form-2' }; } });
    render(<FormsSection />);
    const builder = await screen.findByRole('form', { name: 'New form' });
    fireEvent.change(within(builder).getByLabelText('Form name'), { target: { value: 'Bug report' } });
    await within(builder).findByRole('group', { name: 'Question for Kind' });
    fireEvent.click(within(builder).getByRole('checkbox', { name: 'Ask for Kind' }));
    fireEvent.change(within(builder).getByLabelText('Question text for Kind'), { target: { value: 'Which kind?' } });
    fireEvent.click(within(within(builder).getByRole('group', { name: 'Question for Kind' })).getByRole('checkbox', { name: 'Required' }));
    expect(within(builder).queryByRole('checkbox', { name: 'Ask for Rate' })).toBeNull();
    fireEvent.click(within(builder).getByRole('button', { name: 'Create form' }));
    await waitFor(() => expect(made).toEqual([{
      name: 'Bug report', listId: 'list-2',
      questions: [{ target: 'title', label: 'Task', required: true }, { target: 'f-kind', label: 'Which kind?', required: true }],
    }]));
  });
});
