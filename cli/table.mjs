// Plain tables and units for terminals.
import { out, printable } from './terminal.mjs';

export function printTable(title, columns, rows, empty) {
  console.log(out.bold(title));
  if (rows.length === 0) {
    console.log(`  ${out.dim(empty)}`);
  } else {
    const cells = [columns, ...rows.map((row) => row.map(printable))];
    const widths = columns.map((_, column) => Math.max(...cells.map((row) => row[column].length)));
    cells.forEach((row, index) => {
      const line = row.map((cell, column) => cell.padEnd(widths[column])).join('  ').trimEnd();
      console.log(`  ${index === 0 ? out.dim(line) : line}`);
    });
  }
  console.log();
}

export function formatSize(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  while (bytes >= 1024 && unit < units.length - 1) {
    bytes /= 1024;
    ++unit;
  }
  return `${unit === 0 ? bytes : bytes.toFixed(1)} ${units[unit]}`;
}

export function formatClock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (value) => String(value).padStart(2, '0');
  const hours = Math.floor(whole / 3600);
  return `${hours > 0 ? `${hours}:` : ''}${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}`;
}
