# The C++ formatting and lint rules (scripts/lint), first: a style fault fails the run at once.
bash scripts/lint
