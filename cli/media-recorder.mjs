#!/usr/bin/env node
// The command line. Parses, runs one command, and turns what went wrong into a message and an exit
// code; the commands themselves lie in a file each.
import { CommanderError } from 'commander';
import { exitCodes, report } from './outcome.mjs';
import { createProgram } from './program.mjs';
import { outliveReaders } from './terminal.mjs';

outliveReaders();
try {
  await createProgram().parseAsync();
} catch (error) {
  if (error instanceof CommanderError) {
    process.exitCode = error.exitCode === 0 ? exitCodes.done : exitCodes.usage;
  } else {
    process.exitCode = report(error);
  }
}
