PRAGMA journal_mode=WAL;
BEGIN;
-- Reports made up for measuring the page over a large file.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :N)
INSERT INTO reports (id, received_ms, table_name, target, state, verdict, reason)
SELECT i, 1767225600000 + i * 10, CASE i % 2 WHEN 1 THEN '6917_video_preview_master' ELSE '6917_video_preview_sub' END,
  '/statistics.do?n=' || i, 200, 'accepted', '' FROM n;
-- Reports made up for measuring the page over a large file.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :N)
INSERT INTO fields (report_id, pos, key, value)
SELECT i, p.pos, p.key, CASE p.key WHEN 'uuid' THEN 'U-' || ((i + 1) / 2) WHEN 'sn' THEN 'CAM-A1-' || i
  WHEN 'start_t' THEN '1000' WHEN 'data_t' THEN CAST(1000 + i % 700 AS TEXT) WHEN 'display_t' THEN CAST(1000 + i % 1900 AS TEXT)
  WHEN 'via' THEN '20' WHEN 'seq' THEN '1' WHEN 'flow' THEN CAST(i % 900 AS TEXT) WHEN 'sbt' THEN '10' WHEN 'sst' THEN CAST(10 + i % 300 AS TEXT)
  ELSE 'x' END
FROM n JOIN (SELECT 1 AS kind, 1 AS pos, 'systemName' AS key UNION ALL SELECT 1, 2, 'cpuId' UNION ALL SELECT 1, 3, 'sn'
  UNION ALL SELECT 1, 4, 'start_t' UNION ALL SELECT 1, 5, 'data_t' UNION ALL SELECT 1, 6, 'display_t' UNION ALL SELECT 1, 7, 'via'
  UNION ALL SELECT 1, 8, 'uuid' UNION ALL SELECT 0, 1, 'systemName' UNION ALL SELECT 0, 2, 'cpuId' UNION ALL SELECT 0, 3, 'uuid'
  UNION ALL SELECT 0, 4, 'seq' UNION ALL SELECT 0, 5, 'sbt' UNION ALL SELECT 0, 6, 'via' UNION ALL SELECT 0, 7, 'sst'
  UNION ALL SELECT 0, 8, 'flow') p ON p.kind = i % 2;
INSERT INTO figures (report_id, kind, received_ms, uuid, via_text, via, seq, err, first_data_ms, first_picture_ms, has_picture, flow, duration_ms)
SELECT id, CASE id % 2 WHEN 1 THEN 1 ELSE 2 END, received_ms, 'U-' || ((id + 1) / 2), CASE id % 2 WHEN 0 THEN '20' END, 20,
  CASE id % 2 WHEN 0 THEN 1 END, NULL, CASE id % 2 WHEN 1 THEN id % 700 END, CASE id % 2 WHEN 1 THEN id % 1900 END,
  CASE id % 2 WHEN 1 THEN 1 END, CASE id % 2 WHEN 0 THEN id % 900 END, CASE id % 2 WHEN 0 THEN id % 300 END FROM reports;
COMMIT;
