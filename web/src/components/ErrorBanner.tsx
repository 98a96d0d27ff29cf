import { TriangleAlert, X } from 'lucide-react';

export function ErrorBanner({ message, onClose }: { message: string | null; onClose: () => void }) {
  if (!message) return null;
  return (
    <div role="alert" className="flex items-start gap-3 rounded-xl border border-rose-500/40 bg-rose-950/60 p-4 text-rose-200">
      <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0 text-rose-400" />
      <div className="min-w-0 flex-1">
        <h3 className="text-sm font-bold text-rose-300">Audio Engine Notice</h3>
        <p className="mt-1 break-words text-sm">{message}</p>
      </div>
      <button type="button" aria-label="Dismiss notice" onClick={onClose} className="rounded-md p-1 text-rose-300 hover:bg-rose-500/20">
        <X size={16} />
      </button>
    </div>
  );
}
