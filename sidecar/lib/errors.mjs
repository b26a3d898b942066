// Every failure the worker reports is a French sentence carried by this error type;
// anything else thrown is turned into one by `frenchText`.
export class WorkerError extends Error {}

export const fail = (text) => {
  throw new WorkerError(text);
};

export const quote = (text) => {
  const s = String(text);
  return `« ${s.length > 200 ? `${s.slice(0, 200)}…` : s} »`;
};

const CODES = {
  ENOENT: 'Fichier ou dossier introuvable',
  EEXIST: 'Un fichier ou un dossier porte déjà ce nom',
  EACCES: 'Accès refusé par le système',
  EPERM: 'Opération refusée par le système',
  ENOTDIR: "Un élément du chemin n'est pas un dossier",
  EISDIR: 'Ce chemin est un dossier',
  ENOTEMPTY: "Le dossier n'est pas vide",
  ENOSPC: 'Plus de place sur le disque',
  EDQUOT: 'Quota de disque dépassé',
  EROFS: 'Disque en lecture seule',
  ELOOP: 'Lien refusé',
  EXDEV: 'Opération impossible entre deux disques',
  EBUSY: 'Fichier ou dossier occupé',
  EMFILE: 'Trop de fichiers ouverts',
  ENFILE: 'Trop de fichiers ouverts',
  ENAMETOOLONG: 'Nom de fichier trop long',
  EFBIG: 'Fichier trop gros',
  EIO: "Erreur d'entrée-sortie du disque",
  EINVAL: 'Opération invalide sur ce fichier',
  ETXTBSY: "Fichier en cours d'utilisation",
};

// `where` names the path concerned, relative to the authorised folder when known.
export function frenchText(err, where) {
  if (err instanceof WorkerError) return err.message;
  const code = err && typeof err.code === 'string' ? err.code : null;
  if (code) {
    const base = CODES[code] ?? `Erreur du système de fichiers (${code})`;
    return where ? `${base} : ${quote(where)}` : base;
  }
  return 'Erreur interne du pilote';
}
