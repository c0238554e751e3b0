"""Render, level-match and encode the built-in clips.

usage: render.py OUTDIR [NAME ...]

Each clip is synthesised (clips.py), brought to TARGET_LUFS integrated loudness with a
look-ahead limiter holding sample peaks under the ceiling, written as 16-bit PCM and
encoded with lame at fixed settings. The MP3 is decoded again and its peak checked; if
decoding overshoots, the clip is re-mastered with a lower ceiling.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clips  # noqa: E402
import dsp    # noqa: E402

TARGET_LUFS = -19.5  # the encoded clips measure about 0.5 LU lower
CEILING_DB = -3.0
MAX_DECODED_PEAK_DB = -1.5
LAME = ['lame', '--quiet', '--noreplaygain', '-m', 'm', '--cbr', '-b', '96', '-q', '2',
        '--resample', '44.1']


def encode(x, wav, mp3):
    dsp.write_wav(wav, x)
    subprocess.run(LAME + [wav, mp3], check=True)
    dec = wav + '.dec.wav'
    subprocess.run(['lame', '--quiet', '--decode', mp3, dec], check=True)
    y, _ = dsp.read_wav(dec)
    os.remove(dec)
    return dsp.db(dsp.peak_abs(y))


def main():
    if sys.argv[1] == '--list':
        print('\n'.join(name for name, _ in clips.CLIPS))
        return
    out_dir = sys.argv[1]
    wanted = set(sys.argv[2:])
    os.makedirs(out_dir, exist_ok=True)
    work = clips.workdir()
    for idx, (name, recipe) in enumerate(clips.CLIPS):
        if wanted and name not in wanted:
            continue
        raw = dsp.fade(recipe(), 0.003, 0.03)
        wav = os.path.join(work, 'clip%02d.wav' % idx)
        mp3 = os.path.join(work, 'clip%02d.mp3' % idx)
        ceiling = CEILING_DB
        while True:
            x, lufs = dsp.master(raw, TARGET_LUFS, ceiling)
            pk = encode(x, wav, mp3)
            if pk <= MAX_DECODED_PEAK_DB or ceiling < -12:
                break
            ceiling -= 1.0
        shutil.copyfile(mp3, os.path.join(out_dir, name))
        print('%-22s %6.2f s  %6.2f LUFS (pcm)  decoded peak %6.2f dBFS' %
              (name, len(x) / dsp.SR, lufs, pk), file=sys.stderr, flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
