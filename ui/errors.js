// The operator's sentence inside whatever a failure carries: the program
// rejects with its text as a plain string; page code throws Errors.
export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  if (reason === undefined || reason === null) return '';
  return String(reason);
}
