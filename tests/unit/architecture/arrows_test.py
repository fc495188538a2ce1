#!/usr/bin/env python3
"""Asks the compiler, for each folder of src/, which other folders' headers it can include.

usage: arrows_test.py <compile_commands.json> <source folder>

An arrow of the architecture runs down, never up and never between neighbours of one floor. The compile command of
each of a folder's targets is run over a file that asks for one header of every folder.
"""
import json
import pathlib
import shlex
import subprocess
import sys

# From the roof to the ground; who stands on a floor may use what stands below, and nothing else.
FLOORS = [
    ['addon'],
    ['detection'],
    ['x11', 'wayland'],
    ['controls'],
    ['recording', 'camera'],
    ['writer', 'writer_client'],
    ['muxer', 'audio', 'input'],
    ['ffmpeg', 'session', 'writer_wire'],
    ['pipewire', 'pixels'],
    ['base'],
]


def one_header(folder):
    return sorted(folder.glob('*.h'))[0].name


def includable(entry, headers):
    """The folders of `headers` that the compile command of `entry` finds."""
    lines = [f'#if __has_include("{name}/{header}")\nvisible {name}\n#endif' for name, header in headers.items()]
    command = shlex.split(entry['command'])
    output = command.index('-o')
    del command[output:output + 2]
    command = [word for word in command if word not in ('-c', entry['file'])]
    result = subprocess.run([*command, '-E', '-P', '-x', 'c++', '-'], input='\n'.join(lines), text=True,
                            capture_output=True, check=True, cwd=entry['directory'])
    return {line.split()[1] for line in result.stdout.splitlines() if line.startswith('visible ')}


def include_folders(entry):
    return tuple(word for word in shlex.split(entry['command']) if word.startswith('-I'))


def main():
    commands = json.load(open(sys.argv[1], encoding='utf-8'))
    root = pathlib.Path(sys.argv[2]).resolve() / 'src'
    folders = sorted(folder.name for folder in root.iterdir() if any(folder.glob('*.h')))
    headers = {name: one_header(root / name) for name in folders}
    floor_of = {name: floor for floor, names in enumerate(FLOORS) for name in names}
    failures = [f'{name} stands on no floor: add it to FLOORS' for name in folders if name not in floor_of]
    asked = 0
    for name in folders:
        # A folder may be several targets: one command of each.
        own = {include_folders(entry): entry for entry in commands if pathlib.Path(entry['file']).parent == root / name}
        asked += bool(own)
        for entry in own.values():
            found = includable(entry, headers)
            if name not in found:
                failures.append(f'{name} does not even find its own headers: nothing was asked')
            failures += [f'{name} can include {other}/{headers[other]}, which is not below it'
                         for other in sorted(found - {name}) if floor_of[other] <= floor_of[name]]
    print(f'{asked} folders asked for the headers of {len(headers)}')
    if asked < len(folders) - 1:  # the addon may be left out of a build
        failures.append(f'only {asked} of {len(folders)} folders are compiled here')
    print('\n'.join(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
