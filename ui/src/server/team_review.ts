// Vault review on the server that keeps the vault's data: the assets, their
// review (pins, markup, comments and resolutions), folder access and
// filing, rights, and deleting and bringing back folders and library items.
// The target is the company file server in cloud mode when the vault keeps
// its data there, else the team server.
import { enc, jsonRequest, type Target } from './http_core';

export type ReviewTarget = () => Target;

export function vaultReviewOps(target: ReviewTarget) {
  const asset = (id: string) => `/v1/vault/assets/${enc(id)}`;
  const folder = (id: string) => `/v1/vault/folders/${enc(id)}`;
  const send = <T = unknown>(path: string, method = 'GET', body?: unknown) =>
    jsonRequest<T>(target(), path, { method, ...(body !== undefined ? { body } : {}) });
  return {
    assets: () => send('/v1/vault/assets'),
    review: (assetId: string) => send(`${asset(assetId)}/review`),
    addAnnotation: (assetId: string, annotation: unknown) => send(`${asset(assetId)}/annotations`, 'POST', annotation),
    updateAnnotation: (assetId: string, annotationId: string, annotation: unknown) =>
      send(`${asset(assetId)}/annotations/${enc(annotationId)}`, 'PUT', annotation),
    removeAnnotation: (assetId: string, annotationId: string) =>
      send(`${asset(assetId)}/annotations/${enc(annotationId)}`, 'DELETE'),
    addComment: (assetId: string, comment: unknown) => send(`${asset(assetId)}/comments`, 'POST', comment),
    updateComment: (assetId: string, commentId: string, comment: unknown) =>
      send(`${asset(assetId)}/comments/${enc(commentId)}`, 'PUT', comment),
    removeComment: (assetId: string, commentId: string) => send(`${asset(assetId)}/comments/${enc(commentId)}`, 'DELETE'),
    resolve: (assetId: string, itemId: string, resolved: boolean) =>
      send(`${asset(assetId)}/resolutions/${enc(itemId)}`, 'PUT', { resolved }),
    setFolderAcl: (folderId: string, acl: unknown) => send(`${folder(folderId)}/acl`, 'PUT', acl),
    adopt: (folderId: string, assetIds: string[]) => send(`${folder(folderId)}/adopt`, 'POST', { assetIds }),
    unfile: (assetIds: string[]) => send('/v1/vault/unfile', 'POST', { assetIds }),
    rights: (folderIds: string[], assetIds: string[]) => send('/v1/vault/rights', 'POST', { folderIds, assetIds }),
    features: () => send('/v1/vault/features'),
    deleteFolder: (folderId: string) => send(folder(folderId), 'DELETE'),
    undeleteFolder: (folderId: string) => send(`${folder(folderId)}/undelete`, 'POST'),
    deleteLibraryItem: (itemId: string) => send(`/v1/vault/library/${enc(itemId)}`, 'DELETE'),
    undeleteLibraryItem: (itemId: string) => send(`/v1/vault/library/${enc(itemId)}/undelete`, 'POST'),
  };
}

export type VaultReviewOps = ReturnType<typeof vaultReviewOps>;
