import { forwardRef } from "react";

// A hidden one-file input that a button opens. It clears itself after each choice, so choosing the
// same file again still reaches `onFile`.
const FilePicker = forwardRef<HTMLInputElement, { accept: string; testId: string; onFile: (file: File) => void }>(
  function FilePicker({ accept, testId, onFile }, ref) {
    return (
      <input
        ref={ref}
        type="file"
        accept={accept}
        hidden
        data-testid={testId}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onFile(file);
        }}
      />
    );
  },
);

export default FilePicker;
