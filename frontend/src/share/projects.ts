// The project the studio is working on, and the history operations the studio and the
// `shares` screen call. Each goes through the history's one chain of changes.
import { create } from 'zustand';
import { copyFace, deleteFace, faceDataUrl, putFace } from './faces';
import {
  changeHistory,
  cleanupCandidates,
  withDuplicate,
  withEntry,
  withoutEntry,
  withoutProjects,
  withProjectShared,
  withRenamed,
  withSavedProject,
  type CardState,
  type PageState,
  type ShareContext,
  type ShareHow,
} from './history';

export interface CurrentProject {
  id: string;
  name: string;
  named: boolean;
  saving: boolean;
  savedAt: number | null;
}

/** The open editor: saves its state into the current project and gives its id back. */
export interface OpenEditor {
  save: () => Promise<string | null>;
}

interface ProjectState {
  ctx: ShareContext | null;
  tick: number;
  project: CurrentProject | null;
  editor: OpenEditor | null;
}

export const useProjectStore = create<ProjectState>(() => ({ ctx: null, tick: 0, project: null, editor: null }));

const bump = () => useProjectStore.setState((s) => ({ tick: s.tick + 1 }));

export function setShareContext(ctx: ShareContext | null): void {
  useProjectStore.setState({ ctx });
}

export function setCurrentProject(p: Pick<CurrentProject, 'id' | 'name' | 'named'> | null): void {
  useProjectStore.setState({ project: p ? { ...p, saving: false, savedAt: null } : null });
}

export function registerEditor(editor: OpenEditor): () => void {
  useProjectStore.setState({ editor });
  return () => {
    if (useProjectStore.getState().editor === editor) useProjectStore.setState({ editor: null });
  };
}

/** Saves the studio's state as the current project (a new one the first time); its id, or null. */
export async function saveProject(state: { card?: CardState; page?: PageState }, face?: HTMLCanvasElement | null): Promise<string | null> {
  const { ctx, project } = useProjectStore.getState();
  if (!ctx || (!state.card && !state.page)) return null;
  if (project) useProjectStore.setState({ project: { ...project, saving: true } });
  try {
    let savedId = '';
    let saved = { name: '', named: false };
    await changeHistory((doc) => {
      const r = withSavedProject(doc, { ctx, ...state, id: project?.id, name: project?.named ? project.name : undefined }, new Date());
      savedId = r.project.id;
      saved = { name: r.project.name, named: r.project.named };
      return r.doc;
    });
    useProjectStore.setState({ project: { id: savedId, ...saved, saving: false, savedAt: Date.now() } });
    const url = face ? faceDataUrl(face) : null;
    if (url) await putFace(savedId, url);
    bump();
    return savedId;
  } catch {
    const p = useProjectStore.getState().project;
    if (p) useProjectStore.setState({ project: { ...p, saving: false } });
    return null;
  }
}

export async function renameCurrent(name: string): Promise<void> {
  const p = useProjectStore.getState().project;
  const clean = name.trim().slice(0, 120);
  if (!p || !clean) return;
  useProjectStore.setState({ project: { ...p, name: clean, named: true } });
  await renameProject(p.id, clean);
}

export async function renameProject(id: string, name: string): Promise<void> {
  await changeHistory((doc) => withRenamed(doc, id, name)).catch(() => undefined);
  bump();
}

/** Records an export: on the open editor's project, else as an entry of the history. */
export async function recordShare(how: ShareHow, files: number): Promise<void> {
  const { editor, ctx } = useProjectStore.getState();
  const id = editor ? await editor.save() : null;
  if (id) await changeHistory((doc) => withProjectShared(doc, id, how, files, new Date())).catch(() => undefined);
  else if (ctx) await changeHistory((doc) => withEntry(doc, ctx, how, files, new Date())).catch(() => undefined);
  bump();
}

export async function duplicateProject(id: string): Promise<void> {
  let copyId: string | null = null;
  await changeHistory((doc) => {
    const r = withDuplicate(doc, id, new Date());
    copyId = r.copy?.id ?? null;
    return r.doc;
  }).catch(() => undefined);
  if (copyId) await copyFace(id, copyId);
  bump();
}

export async function deleteProjects(ids: string[]): Promise<void> {
  await Promise.all(ids.map(deleteFace));
  await changeHistory((doc) => withoutProjects(doc, new Set(ids))).catch(() => undefined);
  bump();
}

export async function deleteCleanupCandidates(): Promise<void> {
  let ids: string[] = [];
  await changeHistory((doc) => {
    ids = cleanupCandidates(doc).map((p) => p.id);
    return withoutProjects(doc, new Set(ids));
  }).catch(() => undefined);
  await Promise.all(ids.map(deleteFace));
  bump();
}

export async function removeEntry(id: string): Promise<void> {
  await changeHistory((doc) => withoutEntry(doc, id)).catch(() => undefined);
  bump();
}
