#!/usr/bin/env python3
"""Joins of recordings cut at any group's I picture, IDR or not, against
mtsimport, judged on the movie's own sample tables.

A recording cut at a group that begins with an I picture that is no IDR
picture's begins with B pictures that show before that I picture and whose
references were cut off. Joined after another part, a decoder cannot show
such a part as the movie lays it out: its picture order counts run on from
the part before's (no IDR picture restarts them) and its frame numbers
leave a gap, so ffmpeg's decode of the join, or of the saved movie, orders,
drops and invents pictures by rules of its own, and is no measure of where
the importer put them. This campaign measures the importer's --dump
instead.

Each join: 2-12 parts, each the 1080i recording in $AVCHD_TESTDATA/avchd
cut at a group (any I picture) for 1-40 pictures or to its end, now and
then without its sound, or a small 352x288 recording (its pictures left
out of the 1920x1080 track; its AC-3 sound, of the track's kind, kept, or
its LPCM sound left out for its kind); every
part after the first with stamps that go back, jump ahead 0.1-60 s, run on
0.05-0.95 s after the part before ends, run on seamlessly, or wrap past
2^33. Packets are cut at PES bounds and restamped in place. Checks:
  warning  exit 0, nothing on standard error
  count    the video track holds every picture of the parts of its size
  rate     every video sample lasts one picture (1001 of 30000)
  once     no two samples show at one media time
  hidden   only a part's leading B pictures stay out of the track's time
  order    the parts' pictures show in the parts' order, none over another's
  stamps   inside a part, each shown picture's track time is its stamp's
           distance from the part's I picture (one movie unit of rounding)
  sync     a part with sound plays the sound its stamps put under its I
           picture there (or from up to a movie unit later, where its edit
           starts), within one AC-3 frame

usage: open_group_joins.py MTSIMPORT [--count N] [--seed S] [--jobs J] [--keep DIR]
Exits 1 when any join fails a check.
"""
import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import join_parts as J  # noqa: E402

WRAP = 1 << 33
TICKS = 90000
FRAME = 3003  # the 1080i recording's picture, in stamp ticks
AC3_FRAME = 1536
STEPS = ["back", "jump", "on", "seamless", "wrap"]


def tables_before(rec, k):
    """The packet where the tables before video PES k begin."""
    at = rec.video[k]["packets"][0]
    t = max((i for i in rec.tables if i < at), default=at)
    while t - 1 in rec.tables:
        t -= 1
    return t


def unwrap(stamps):
    base = stamps[0]
    return [base + ((s - base + WRAP // 2) % WRAP) - WRAP // 2 for s in stamps]


def make_part(r, hd, smalls, first=False):
    """One part: its bytes and what the checks need of it (a first part is
    always of the track's size)."""
    if not first and r.random() < 0.2:
        lpcm = r.random() < 0.3
        data = J.cut(smalls[lpcm]["data"], 0, r.randint(5, 25))
        return {"data": data, "hd": False, "soundless": False, "lpcm": lpcm}
    rec = hd["rec"]
    k = r.choice(rec.group_starts())
    pictures = r.choice([0, r.randint(1, 6), r.randint(7, 40)])
    data = J.cut(hd["data"], tables_before(rec, k) if k else 0, pictures)
    soundless = r.random() < 0.15
    if soundless:
        data = J.without_sound(data)
    return {"data": data, "hd": True, "soundless": soundless, "lpcm": False}


def lay_out(r, parts):
    """Restamps each part after the one before by a step drawn for it."""
    end = None
    for k, p in enumerate(parts):
        rec = J.Recording(p["data"])
        stamps = unwrap([v["pts"] for v in rec.video if v["pts"] is not None])
        low, span = min(stamps), max(stamps) - min(stamps) + FRAME
        step = "plain" if k == 0 else r.choice(STEPS)
        if step == "plain":
            start = low
        elif step == "back":
            start = (prev - r.randint(0, 5 * TICKS)) % WRAP
        elif step == "jump":
            start = (end + int(TICKS * math.exp(r.uniform(math.log(0.1), math.log(60.0))))) % WRAP
        elif step == "on":
            start = (end + r.randint(int(0.05 * TICKS), int(0.95 * TICKS))) % WRAP
        elif step == "seamless":
            start = end % WRAP
        else:
            start = WRAP - r.randint(1, max(1, span - 1))
        p["data"] = J.restamp(p["data"], (start - low) % WRAP)
        p["step"] = step
        prev, end = start, start + span


def track_time(edits, media, media_scale, movie_scale):
    """Where media time `media` plays in the track (None: no edit plays it)."""
    for e in edits:
        m = e["mediaTime"]
        if m < 0:
            continue
        length = e["trackDuration"] * media_scale // movie_scale
        if m <= media < m + length:
            return e["trackStart"] + (media - m) * movie_scale // media_scale
    return None


def judge(parts, dump):
    """The checks that fail, with what was found."""
    failed = {}
    tracks = {t["media"]["type"]: t for t in dump["tracks"]}
    scale = dump["timeScale"]
    video = tracks["vide"]
    vscale = video["media"]["timeScale"]
    shown = J.shown_times(video)
    hd = [p for p in parts if p["hd"]]
    want = sum(len(J.Recording(p["data"]).video) for p in hd)
    if len(shown) != want:
        failed["count"] = "%d samples, %d pictures" % (len(shown), want)
        return failed
    if any(s["duration"] != 1001 for s in video["media"]["samples"]) or vscale != 30000:
        failed["rate"] = "samples not of 1001/30000"
    if len(set(shown)) != len(shown):
        failed["once"] = "%d samples share a media time" % (len(shown) - len(set(shown)))
    sound = tracks.get("soun")
    # Where the first part with sound is an LPCM one, the sound track holds
    # LPCM and every AC-3 part's sound is left out for its kind: no part's
    # sound plays beside pictures of the track.
    with_sound = [p for p in parts if not p["soundless"] and J.Recording(p["data"]).audio]
    if with_sound and with_sound[0]["lpcm"]:
        sound = None
    sscale = sound["media"]["timeScale"] if sound else 0
    # Sound media that no edit could play before the track's first sound
    # (a first part's sound wholly before its picture) is dropped from the
    # media's head: the parts' sound begins that much earlier in it.
    frames = sum(len(J.Recording(p["data"]).audio) for p in parts if not p["lpcm"])
    dropped = frames * AC3_FRAME - sound["media"]["sampleCount"] if sound else 0
    first, media, last_end = 0, -dropped, None
    for k, p in enumerate(parts):
        rec = J.Recording(p["data"])
        if not p["hd"]:
            media += 0 if p["lpcm"] else len(rec.audio) * AC3_FRAME
            continue
        video_pes = rec.video
        stamps = unwrap([v["pts"] for v in video_pes])
        times = [track_time(video["edits"], t, vscale, scale) for t in shown[first:first + len(video_pes)]]
        lead_b = len(video_pes) - len(J.shown_pictures(video_pes))
        hidden = [i for i, t in enumerate(times) if t is None]
        if any(stamps[i] >= stamps[0] for i in hidden) or len(hidden) > lead_b:
            failed.setdefault("hidden", "part %d: samples %s out of the track (%d leading)" % (k, hidden, lead_b))
        seen = [(t, i) for i, t in enumerate(times) if t is not None]
        if seen:
            lo, hi = min(seen)[0], max(seen)[0]
            if last_end is not None and lo < last_end:
                failed.setdefault("order", "part %d shows from %d, the part before until %d" % (k, lo, last_end))
            last_end = hi + 1001 * scale // vscale
        anchor = times[0]
        if anchor is None:
            failed.setdefault("hidden", "part %d: its I picture is out of the track" % k)
        else:
            for t, i in seen:
                want_t = anchor + (stamps[i] - stamps[0]) * scale // TICKS
                if abs(t - want_t) > 1:
                    failed.setdefault("stamps", "part %d picture %d at %d, its stamp puts it at %d" % (k, i, t, want_t))
                    break
            lead = stamps[0] - unwrap([stamps[0], rec.audio[0]["pts"]])[1] if rec.audio else 0
            into = max(0, lead) * sscale // TICKS
            # A part whose sound ends before its I picture shows has none
            # to play beside it.
            if rec.audio and sound and into < len(rec.audio) * AC3_FRAME and media + into >= 0:
                wanted = anchor - (lead * scale // TICKS) + into * scale // sscale
                # The part before's last sound may run on past its pictures
                # by up to 5 ms: the part's own sound then plays from where
                # that ends, in step with its stamps, its head under it not
                # played.
                for late in range(sscale // 200 + 1):
                    play = track_time(sound["edits"], media + into + late, sscale, scale)
                    if play is not None:
                        play -= late * scale // sscale
                        break
                if play is None:
                    failed.setdefault("sync", "part %d: its sound under its I picture is not played" % k)
                elif abs(play - wanted) > AC3_FRAME * scale // sscale:
                    failed.setdefault("sync", "part %d: sound %+.1f ms off" % (k, (play - wanted) * 1000 / scale))
        first += len(video_pes)
        media += len(rec.audio) * AC3_FRAME
    return failed


def one(args, n, material):
    r = random.Random(args.seed * 100003 + n)
    smalls = (material["small"], material["lpcm"])
    parts = [make_part(r, material["hd"], smalls, k == 0) for k in range(r.randint(2, 12))]
    lay_out(r, parts)
    work = tempfile.mkdtemp(prefix="ogj%04d_" % n, dir=args.tmp)
    joined, dump = os.path.join(work, "join.m2ts"), os.path.join(work, "join.json")
    with open(joined, "wb") as f:
        for p in parts:
            f.write(p["data"])
    proc = subprocess.run([args.mtsimport, "--dump", dump, joined], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)
    err = proc.stderr.decode(errors="replace").strip()
    failed = {}
    if proc.returncode != 0 or err:
        failed["warning"] = "exit %d: %s" % (proc.returncode, err[-300:])
    if proc.returncode == 0:
        failed.update(judge(parts, json.load(open(dump))))
    name = " + ".join(("hd" if p["hd"] else "lpcm" if p["lpcm"] else "small") + ("[v]" if p["soundless"] else "") + "(%s)" % p["step"]
                      for p in parts)
    if failed and args.keep:
        keep = os.path.join(args.keep, "%04d" % n)
        os.makedirs(keep, exist_ok=True)
        for k, p in enumerate(parts):
            open(os.path.join(keep, "p%d.m2ts" % k), "wb").write(p["data"])
        shutil.copy(joined, keep)
        shutil.copy(dump, keep)
        open(os.path.join(keep, "result.txt"), "w").write(name + "\n" + json.dumps(failed, indent=1) + "\n" + err)
    shutil.rmtree(work, ignore_errors=True)
    return n, name, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mtsimport")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep")
    ap.add_argument("--tmp", default=None)
    args = ap.parse_args()
    root = os.environ.get("AVCHD_TESTDATA")
    if not root:
        print("AVCHD_TESTDATA is not set: nothing to join")
        return 0
    material = {}
    for key, name in (("hd", "avchd_1080i_10s_ac3_20_avchd.m2ts"), ("small", "small_ac3_20_avchd.m2ts"),
                      ("lpcm", "small_lpcm_20_avchd.m2ts")):
        data = open(os.path.join(root, "avchd", name), "rb").read()
        material[key] = {"data": data, "rec": J.Recording(data)}
    counts, bad = {}, 0
    with ThreadPoolExecutor(args.jobs) as pool:
        for n, name, failed in pool.map(lambda n: one(args, n, material), range(args.count)):
            for c in failed:
                counts[c] = counts.get(c, 0) + 1
            if failed:
                bad += 1
                print("%04d FAIL %s: %s" % (n, name, "; ".join("%s: %s" % kv for kv in failed.items())), flush=True)
    print("%d of %d joins pass; failed checks: %s" % (args.count - bad, args.count, counts or "none"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
